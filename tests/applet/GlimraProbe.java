// Drives the applet's protocol code without a screen for the tests:
//   java -Djava.awt.headless=true -cp glimraer.jar:. GlimraProbe host port password bpp updates dumpfile
// Connects and authenticates, asks for bpp (32 or 8) pixels, takes 'updates' framebuffer updates,
// writes the framebuffer (width, height, then ARGB words, big-endian) to dumpfile, plays a fixed set of
// keyboard, pointer and clipboard input, and reads on until the server closes.
// Prints "cut:<text>" for the last server clipboard text; exits 0, or 2 with "error: <reason>".

import java.awt.event.InputEvent;
import java.awt.event.KeyEvent;
import java.awt.event.MouseEvent;
import java.io.DataOutputStream;
import java.io.EOFException;
import java.io.FileOutputStream;
import java.io.IOException;

public class GlimraProbe {
    public static void main(String[] a) throws Exception {
        String host = a[0];
        int port = Integer.parseInt(a[1]);
        String password = a[2];
        boolean eightBit = a[3].equals("8");
        int updates = Integer.parseInt(a[4]);
        String dump = a[5];
        glimraCanvas canvas = null;
        try {
            rfbProto rfb = new rfbProto(host, port);
            rfb.readVersionMsg();
            rfb.writeVersionMsg();
            if (rfb.readAuthScheme() == rfbProto.PasswordAuth) rfb.authenticate(password);
            rfb.writeClientInit(true);
            rfb.readServerInit();
            System.out.println("desktop:" + rfb.desktopName);
            canvas = new glimraCanvas(rfb, null);
            canvas.sendPixelFormat(eightBit);
            canvas.sendEncodings(optionsFrame.encodings("Hextile", true));
            canvas.requestFullUpdate();
            while (canvas.updatesReceived < updates) canvas.handleServerMessage();
            writeDump(dump, canvas);
            playInput(canvas);
            rfb.writeClientCutText("clip text");
            try {
                while (true) canvas.handleServerMessage();
            } catch (EOFException end) {
            }
            System.out.println("cut:" + canvas.lastCutText);
        } catch (IOException e) {
            System.out.println("error: " + e.getMessage());
            System.exit(2);
        }
        System.exit(0);
    }

    static void writeDump(String file, glimraCanvas c) throws IOException {
        DataOutputStream out = new DataOutputStream(new FileOutputStream(file));
        out.writeInt(c.fbWidth);
        out.writeInt(c.fbHeight);
        int[] p = c.getPixels();
        for (int i = 0; i < p.length; i++) out.writeInt(p[i]);
        out.close();
    }

    static void key(glimraCanvas c, int code, char ch, int modifiers) {
        c.keyPressed(new KeyEvent(c, KeyEvent.KEY_PRESSED, 0, modifiers, code, ch));
        c.keyReleased(new KeyEvent(c, KeyEvent.KEY_RELEASED, 0, modifiers, code, ch));
    }

    static void playInput(glimraCanvas c) {
        key(c, KeyEvent.VK_A, 'a', 0);
        key(c, KeyEvent.VK_ENTER, '\n', 0);
        key(c, KeyEvent.VK_F1, KeyEvent.CHAR_UNDEFINED, 0);
        // Control and C: the key gives the control character 3, the server must get the letter.
        c.keyPressed(new KeyEvent(c, KeyEvent.KEY_PRESSED, 0, InputEvent.CTRL_DOWN_MASK, KeyEvent.VK_CONTROL,
                                  KeyEvent.CHAR_UNDEFINED));
        key(c, KeyEvent.VK_C, (char) 3, InputEvent.CTRL_DOWN_MASK);
        c.keyReleased(new KeyEvent(c, KeyEvent.KEY_RELEASED, 0, 0, KeyEvent.VK_CONTROL, KeyEvent.CHAR_UNDEFINED));
        c.mouseMoved(new MouseEvent(c, MouseEvent.MOUSE_MOVED, 0, 0, 10, 20, 0, false, MouseEvent.NOBUTTON));
        c.mousePressed(new MouseEvent(c, MouseEvent.MOUSE_PRESSED, 0, InputEvent.BUTTON1_DOWN_MASK, 10, 20, 1,
                                      false, MouseEvent.BUTTON1));
        c.mouseReleased(new MouseEvent(c, MouseEvent.MOUSE_RELEASED, 0, 0, 11, 21, 1, false, MouseEvent.BUTTON1));
        c.mousePressed(new MouseEvent(c, MouseEvent.MOUSE_PRESSED, 0, InputEvent.BUTTON3_DOWN_MASK, 5000, 5000, 1,
                                      false, MouseEvent.BUTTON3));
    }
}
