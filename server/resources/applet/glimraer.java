// Glimra's applet viewer: connects to the RFB server it was loaded from (port from the PORT parameter)
// and shows its desktop. Also runs on its own:  java -jar glimraer.jar host[:display | ::port]

import java.applet.Applet;
import java.awt.BorderLayout;
import java.awt.Button;
import java.awt.Dimension;
import java.awt.EventQueue;
import java.awt.FlowLayout;
import java.awt.Frame;
import java.awt.Label;
import java.awt.Panel;
import java.awt.ScrollPane;
import java.awt.Toolkit;
import java.awt.event.ActionEvent;
import java.awt.event.ActionListener;
import java.awt.event.WindowEvent;
import java.awt.event.WindowListener;
import java.io.IOException;

public class glimraer extends Applet implements Runnable, ActionListener, WindowListener {
    static final int BasePort = 5900;

    boolean inAnApplet = true;
    Frame frame;
    String host;
    int port = BasePort;

    rfbProto rfb;
    glimraCanvas canvas;
    Thread rfbThread;
    volatile boolean disconnecting;

    optionsFrame options;
    clipboardFrame clipboard;
    authenticationPanel authenticator;
    Panel buttonPanel;
    Button disconnectButton, optionsButton, clipboardButton, ctrlAltDelButton;
    Label status;
    ScrollPane scroller;

    public static void main(String[] argv) {
        if (argv.length != 1) {
            System.err.println("usage: java -jar glimraer.jar host[:display | ::port]");
            System.exit(1);
        }
        glimraer v = new glimraer();
        v.inAnApplet = false;
        if (!v.parseTarget(argv[0])) {
            System.err.println("glimraer: cannot understand the server \"" + argv[0] + "\"");
            System.exit(1);
        }
        Frame f = new Frame("Glimra");
        v.frame = f;
        f.add("Center", v);
        f.addWindowListener(v);
        v.init();
        f.pack();
        f.setVisible(true);
        v.start();
    }

    // host, host:display (port 5900 + display) or host::port.
    boolean parseTarget(String target) {
        int colon = target.indexOf(':');
        try {
            if (colon < 0) {
                host = target;
                port = BasePort;
            } else if (target.startsWith("::", colon)) {
                host = target.substring(0, colon);
                port = Integer.parseInt(target.substring(colon + 2));
            } else {
                host = target.substring(0, colon);
                int display = Integer.parseInt(target.substring(colon + 1));
                if (display < 0) return false;
                port = display < 100 ? BasePort + display : display;
            }
        } catch (NumberFormatException e) {
            return false;
        }
        if (host.length() == 0) host = "localhost";
        return port > 0 && port < 65536;
    }

    public void init() {
        if (inAnApplet) {
            host = getCodeBase().getHost();
            if (host == null || host.length() == 0) host = "localhost";
            String p = getParameter("PORT");
            try {
                port = p != null ? Integer.parseInt(p.trim()) : BasePort;
            } catch (NumberFormatException e) {
                port = -1;
            }
        }
        setLayout(new BorderLayout());
        buttonPanel = new Panel(new FlowLayout(FlowLayout.LEFT, 4, 2));
        disconnectButton = new Button("Disconnect");
        optionsButton = new Button("Options");
        clipboardButton = new Button("Clipboard");
        ctrlAltDelButton = new Button("Send Ctrl-Alt-Del");
        buttonPanel.add(disconnectButton);
        buttonPanel.add(optionsButton);
        buttonPanel.add(clipboardButton);
        buttonPanel.add(ctrlAltDelButton);
        disconnectButton.addActionListener(this);
        optionsButton.addActionListener(this);
        clipboardButton.addActionListener(this);
        ctrlAltDelButton.addActionListener(this);
        status = new Label("", Label.LEFT);
        buttonPanel.add(status);
        add("North", buttonPanel);
        options = new optionsFrame(this);
        clipboard = new clipboardFrame(this);
        authenticator = new authenticationPanel();
        setStatus("Connecting to " + host + " port " + port);
    }

    public void start() {
        if (rfbThread == null) {
            rfbThread = new Thread(this, "glimraer RFB");
            rfbThread.start();
        }
    }

    public void destroy() {
        disconnect();
    }

    void setStatus(String text) {
        status.setText(text);
        buttonPanel.validate();
    }

    // The window is laid out on the event thread; run() is that job when called there.
    static final int ShowPassword = 1, ShowDesktop = 2, RemovePassword = 3;
    private int uiStep;

    private void onEventThread(int step) throws Exception {
        uiStep = step;
        EventQueue.invokeAndWait(this);
    }

    private void layoutStep() {
        switch (uiStep) {
        case ShowPassword:
            add("Center", authenticator);
            validate();
            repackFrame();
            authenticator.moveFocusToPasswordField();
            setStatus("Password required");
            break;
        case RemovePassword:
            remove(authenticator);
            break;
        case ShowDesktop:
            Dimension screen = Toolkit.getDefaultToolkit().getScreenSize();
            int roomW = screen.width - 40, roomH = screen.height - 100;
            if (inAnApplet || (rfb.framebufferWidth <= roomW && rfb.framebufferHeight <= roomH)) {
                add("Center", canvas);
            } else {
                // A desktop larger than this screen is shown in a scrolled view.
                scroller = new ScrollPane(ScrollPane.SCROLLBARS_AS_NEEDED);
                scroller.add(canvas);
                scroller.setPreferredSize(new Dimension(Math.min(rfb.framebufferWidth + 4, roomW),
                                                        Math.min(rfb.framebufferHeight + 4, roomH)));
                add("Center", scroller);
            }
            if (frame != null) frame.setTitle("Glimra: " + rfb.desktopName);
            setStatus(rfb.desktopName);
            validate();
            repackFrame();
            canvas.requestFocus();
            break;
        }
    }

    public void run() {
        if (EventQueue.isDispatchThread()) {
            layoutStep();
            return;
        }
        try {
            if (port <= 0 || port > 65535) throw new IOException("The page gives no valid PORT");
            rfb = new rfbProto(host, port);
            rfb.readVersionMsg();
            rfb.writeVersionMsg();
            if (rfb.readAuthScheme() == rfbProto.PasswordAuth) {
                onEventThread(ShowPassword);
                String password = authenticator.waitForPassword();
                onEventThread(RemovePassword);
                rfb.authenticate(password);
            }
            rfb.writeClientInit(options.shareDesktop());
            rfb.readServerInit();
            canvas = new glimraCanvas(rfb, this);
            inputOptionsChanged();
            canvas.sendPixelFormat(options.eightBitColour());
            canvas.sendEncodings(options.encodings());
            onEventThread(ShowDesktop);
            canvas.processNormalProtocol();
        } catch (InterruptedException e) {
            setStatus("Disconnected");
        } catch (Exception e) {
            if (!disconnecting) setStatus("Disconnected: " + e.getMessage());
        } catch (OutOfMemoryError e) {
            setStatus("Disconnected: not enough memory for the desktop");
        } finally {
            if (rfb != null) rfb.close();
        }
    }

    private void repackFrame() {
        if (frame != null) frame.pack();
    }

    void disconnect() {
        disconnecting = true;
        if (rfb != null) rfb.close();
        setStatus("Disconnected");
        if (!inAnApplet) System.exit(0);
    }

    // ---- Called by the other parts -------------------------------------------------------------

    void serverCutText(String text) {
        clipboard.setCutText(text);
        if (!inAnApplet) {
            try {
                java.awt.datatransfer.StringSelection s = new java.awt.datatransfer.StringSelection(text);
                Toolkit.getDefaultToolkit().getSystemClipboard().setContents(s, s);
            } catch (Exception e) {
            }
        }
    }

    void sendCutText(String text) {
        if (rfb == null || canvas == null || canvas.viewOnly) return;
        try {
            rfb.writeClientCutText(text);
        } catch (IOException e) {
        }
    }

    void encodingsChanged() {
        if (canvas != null) canvas.requestEncodings(options.encodings());
    }

    void colourFormatChanged() {
        if (canvas != null) canvas.requestPixelFormat(options.eightBitColour());
    }

    void inputOptionsChanged() {
        if (canvas == null) return;
        canvas.viewOnly = options.viewOnly();
        canvas.reverseButtons23 = options.reverseButtons();
    }

    public void actionPerformed(ActionEvent e) {
        Object s = e.getSource();
        if (s == disconnectButton) {
            disconnect();
        } else if (s == optionsButton) {
            options.setVisible(!options.isVisible());
        } else if (s == clipboardButton) {
            clipboard.setVisible(!clipboard.isVisible());
        } else if (s == ctrlAltDelButton && canvas != null) {
            canvas.sendKey(0xffe3, true);
            canvas.sendKey(0xffe9, true);
            canvas.sendKey(0xffff, true);
            canvas.sendKey(0xffff, false);
            canvas.sendKey(0xffe9, false);
            canvas.sendKey(0xffe3, false);
            canvas.requestFocus();
        }
    }

    public void windowClosing(WindowEvent e) {
        disconnect();
        System.exit(0);
    }

    public void windowOpened(WindowEvent e) {}
    public void windowClosed(WindowEvent e) {}
    public void windowIconified(WindowEvent e) {}
    public void windowDeiconified(WindowEvent e) {}
    public void windowActivated(WindowEvent e) {}
    public void windowDeactivated(WindowEvent e) {}
}
