// Drives the applet's protocol code without a screen against a live server, controlled line by line:
//   java -Djava.awt.headless=true -cp glimraer.jar:. GlimraLiveProbe host port password encoding bpp
// Connects and authenticates, asks for bpp (32 or 8) pixels with the encoding preferred (Raw, RRE,
// CoRRE or Hextile; CopyRect as well) and takes the first framebuffer update, then prints
//   first:<encodings of the first update's rectangles>
// and obeys commands from standard input:
//   dump FILE   handles the server messages already arrived, writes the framebuffer (width, height, then
//               ARGB words, big-endian) to FILE and prints "dumped:<encodings seen so far>"
//   pointer MASK X Y   the pointer at X, Y with the buttons of MASK (1 left, 2 middle, 4 right) down,
//               given to the canvas as the mouse events a person's hand would make
//   end (or the end of input)  closes the connection and exits 0
// A failure prints "error: <reason>" and exits 2. Encoding lists are names joined by commas. A Raw
// rectangle that the preferred encoding would surely have sent shorter is listed as
// "RawThoughShorterIn<encoding>" (the encoders send a piece raw only where their form is not shorter).

import java.awt.event.InputEvent;
import java.awt.event.MouseEvent;
import java.io.BufferedReader;
import java.io.DataOutputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.util.TreeSet;

public class GlimraLiveProbe {
    // Records the encoding of every rectangle it decodes.
    static class CountingCanvas extends glimraCanvas {
        final TreeSet<String> seen = new TreeSet<String>();

        final String preferred;
        final int pixelBytes;

        CountingCanvas(rfbProto r, String preferred, int pixelBytes) throws IOException {
            super(r, null);
            this.preferred = preferred;
            this.pixelBytes = pixelBytes;
        }

        void decodeRaw(int x, int y, int w, int h) throws IOException {
            // Hextile's raw tiles come here too; they are not rectangles of their own.
            boolean rect = rfb.updateRectEncoding == rfbProto.EncodingRaw;
            super.decodeRaw(x, y, w, h);
            if (!rect) return;
            long bound = preferredBound(x, y, w, h);
            // The encoders keep the list 12 bytes short of the raw form (room for the count and header).
            seen.add(bound >= 0 && bound + 12 <= (long) w * h * pixelBytes ? "RawThoughShorterIn" + preferred : "Raw");
        }

        // Pixels of the area other than its first one.
        int othersThanFirst(int x, int y, int w, int h) {
            int[] p = getPixels();
            int first = p[y * fbWidth + x], n = 0;
            for (int row = y; row < y + h; row++)
                for (int col = x; col < x + w; col++)
                    if (p[row * fbWidth + col] != first) n++;
            return n;
        }

        // An upper bound of the preferred encoding's length for the area after the rectangle header (the
        // sub-rectangle search covers every pixel unlike the background by at most one sub-rectangle
        // of its own), or -1 when there is none to compare.
        long preferredBound(int x, int y, int w, int h) {
            int bpp = pixelBytes;
            if (preferred.equals("RRE") || preferred.equals("CoRRE")) {
                if (preferred.equals("CoRRE") && (w > 255 || h > 255)) return -1;
                int coord = preferred.equals("RRE") ? 8 : 4;
                return 4 + bpp + (long) othersThanFirst(x, y, w, h) * (bpp + coord);
            }
            if (preferred.equals("Hextile")) {
                long total = 0;
                for (int ty = y; ty < y + h; ty += 16)
                    for (int tx = x; tx < x + w; tx += 16) {
                        int tw = Math.min(16, x + w - tx), th = Math.min(16, y + h - ty);
                        long coloured = 1 + bpp + 1 + (long) othersThanFirst(tx, ty, tw, th) * (bpp + 2);
                        total += Math.min(coloured, 1 + (long) tw * th * bpp);
                    }
                return total;
            }
            return -1;
        }

        void decodeCopyRect(int x, int y, int w, int h) throws IOException {
            seen.add("CopyRect");
            super.decodeCopyRect(x, y, w, h);
        }

        void decodeRRE(int x, int y, int w, int h, boolean compact) throws IOException {
            seen.add(compact ? "CoRRE" : "RRE");
            super.decodeRRE(x, y, w, h, compact);
        }

        void decodeHextile(int x, int y, int w, int h) throws IOException {
            seen.add("Hextile");
            super.decodeHextile(x, y, w, h);
        }

        String seenText() {
            StringBuilder b = new StringBuilder();
            for (String s : seen) b.append(b.length() == 0 ? "" : ",").append(s);
            return b.toString();
        }
    }

    public static void main(String[] a) throws Exception {
        rfbProto rfb = null;
        try {
            rfb = new rfbProto(a[0], Integer.parseInt(a[1]));
            rfb.readVersionMsg();
            rfb.writeVersionMsg();
            if (rfb.readAuthScheme() == rfbProto.PasswordAuth) rfb.authenticate(a[2]);
            rfb.writeClientInit(true);
            rfb.readServerInit();
            CountingCanvas canvas = new CountingCanvas(rfb, a[3], a[4].equals("8") ? 1 : 4);
            canvas.sendPixelFormat(a[4].equals("8"));
            canvas.sendEncodings(optionsFrame.encodings(a[3], true));
            canvas.requestFullUpdate();
            while (canvas.updatesReceived < 1) canvas.handleServerMessage();
            System.out.println("first:" + canvas.seenText());
            System.out.flush();

            BufferedReader commands = new BufferedReader(new InputStreamReader(System.in, "UTF-8"));
            String line;
            while ((line = commands.readLine()) != null && !line.equals("end")) {
                if (line.startsWith("pointer ")) {
                    String[] f = line.split(" ");
                    pointer(canvas, Integer.parseInt(f[1]), Integer.parseInt(f[2]), Integer.parseInt(f[3]));
                    continue;
                }
                if (!line.startsWith("dump ")) continue;
                // A message that has begun to arrive is read to its end.
                while (rfb.is.available() > 0) canvas.handleServerMessage();
                writeDump(line.substring(5), canvas);
                System.out.println("dumped:" + canvas.seenText());
                System.out.flush();
            }
        } catch (IOException e) {
            System.out.println("error: " + e.getMessage());
            System.out.flush();
            System.exit(2);
        } finally {
            if (rfb != null) rfb.close();
        }
        System.exit(0);
    }

    static int buttonsDown;

    static void pointer(glimraCanvas c, int mask, int x, int y) {
        int modifiers = 0;
        if ((mask & 1) != 0) modifiers |= InputEvent.BUTTON1_DOWN_MASK;
        if ((mask & 2) != 0) modifiers |= InputEvent.BUTTON2_DOWN_MASK;
        if ((mask & 4) != 0) modifiers |= InputEvent.BUTTON3_DOWN_MASK;
        long now = System.currentTimeMillis();
        if ((mask & ~buttonsDown) != 0)
            c.mousePressed(new MouseEvent(c, MouseEvent.MOUSE_PRESSED, now, modifiers, x, y, 1, false));
        else if ((buttonsDown & ~mask) != 0)
            c.mouseReleased(new MouseEvent(c, MouseEvent.MOUSE_RELEASED, now, modifiers, x, y, 1, false));
        else if (mask != 0)
            c.mouseDragged(new MouseEvent(c, MouseEvent.MOUSE_DRAGGED, now, modifiers, x, y, 0, false));
        else
            c.mouseMoved(new MouseEvent(c, MouseEvent.MOUSE_MOVED, now, modifiers, x, y, 0, false));
        buttonsDown = mask;
    }

    static void writeDump(String file, glimraCanvas c) throws IOException {
        DataOutputStream out = new DataOutputStream(new java.io.BufferedOutputStream(new FileOutputStream(file)));
        out.writeInt(c.fbWidth);
        out.writeInt(c.fbHeight);
        int[] p = c.getPixels();
        for (int i = 0; i < p.length; i++) out.writeInt(p[i]);
        out.close();
    }
}
