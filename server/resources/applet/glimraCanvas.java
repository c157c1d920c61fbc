// The desktop picture: decodes the server's rectangles into an ARGB pixel array, shows it, and turns
// keyboard and pointer input into RFB events. Works without a screen as well (java.awt.headless),
// which is how the protocol code is tested.

import java.awt.Canvas;
import java.awt.Dimension;
import java.awt.Graphics;
import java.awt.Image;
import java.awt.Toolkit;
import java.awt.event.InputEvent;
import java.awt.event.KeyEvent;
import java.awt.event.KeyListener;
import java.awt.event.MouseEvent;
import java.awt.event.MouseListener;
import java.awt.event.MouseMotionListener;
import java.awt.event.MouseWheelEvent;
import java.awt.event.MouseWheelListener;
import java.awt.image.ColorModel;
import java.awt.image.DirectColorModel;
import java.io.IOException;
import java.util.HashMap;

public class glimraCanvas extends Canvas
        implements KeyListener, MouseListener, MouseMotionListener, MouseWheelListener {
    // The largest framebuffer accepted: 64 million pixels (a 256 MB array).
    static final long MaxPixels = 64L << 20;

    rfbProto rfb;
    glimraer viewer;  // may be null (headless use)

    int fbWidth, fbHeight;
    int[] pixels;
    ColorModel cm = new DirectColorModel(24, 0xff0000, 0x00ff00, 0x0000ff);
    animatedMemoryImageSource source;
    Image image;

    int bytesPerPixel = 4;
    boolean use8bit;
    volatile boolean pendingEightBit;
    volatile boolean formatChangePending;
    volatile int[] pendingEncodings;
    final int[] bgr233 = new int[256];
    byte[] rowBuf = new byte[0];

    volatile boolean viewOnly;
    volatile boolean reverseButtons23;
    int buttonMask;
    final HashMap<Integer, Integer> keysDown = new HashMap<Integer, Integer>();

    int updatesReceived;
    String lastCutText;

    glimraCanvas(rfbProto r, glimraer v) throws IOException {
        rfb = r;
        viewer = v;
        fbWidth = rfb.framebufferWidth;
        fbHeight = rfb.framebufferHeight;
        if ((long) fbWidth * fbHeight > MaxPixels)
            throw new IOException("Framebuffer of " + fbWidth + " x " + fbHeight + " is too large");
        pixels = new int[fbWidth * fbHeight];
        for (int i = 0; i < 256; i++) {
            int r8 = ((i & 7) * 255 + 3) / 7;
            int g8 = (((i >> 3) & 7) * 255 + 3) / 7;
            int b8 = (((i >> 6) & 3) * 255 + 1) / 3;
            bgr233[i] = 0xff000000 | (r8 << 16) | (g8 << 8) | b8;
        }
        setFocusTraversalKeysEnabled(false);
        addKeyListener(this);
        addMouseListener(this);
        addMouseMotionListener(this);
        addMouseWheelListener(this);
    }

    public Dimension getPreferredSize() {
        return new Dimension(fbWidth, fbHeight);
    }

    public Dimension getMinimumSize() {
        return getPreferredSize();
    }

    public void update(Graphics g) {
        paint(g);
    }

    public synchronized void paint(Graphics g) {
        if (image == null) {
            source = new animatedMemoryImageSource(fbWidth, fbHeight, cm, pixels);
            image = createImage(source);
        }
        g.drawImage(image, 0, 0, this);
    }

    int[] getPixels() {
        return pixels;
    }

    // Sends the pixel format: 32-bit true colour (little-endian, 8 bits per primary) or 8-bit BGR233.
    void sendPixelFormat(boolean eightBit) throws IOException {
        use8bit = eightBit;
        if (eightBit) {
            rfb.writeSetPixelFormat(8, 8, false, true, 7, 7, 3, 0, 3, 6);
            bytesPerPixel = 1;
        } else {
            rfb.writeSetPixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0);
            bytesPerPixel = 4;
        }
    }

    void sendEncodings(int[] encodings) throws IOException {
        rfb.writeSetEncodings(encodings, encodings.length);
    }

    // Asked from the user interface: applied by the protocol thread between updates, when no update
    // in the old format can still be on its way.
    void requestPixelFormat(boolean eightBit) {
        pendingEightBit = eightBit;
        formatChangePending = true;
    }

    void requestEncodings(int[] encodings) {
        pendingEncodings = encodings;
    }

    void requestFullUpdate() throws IOException {
        rfb.writeFramebufferUpdateRequest(0, 0, fbWidth, fbHeight, false);
    }

    void processNormalProtocol() throws IOException {
        requestFullUpdate();
        while (true) handleServerMessage();
    }

    // Reads and handles one server message; returns its type.
    int handleServerMessage() throws IOException {
        int type = rfb.readServerMessageType();
        switch (type) {
        case rfbProto.FramebufferUpdate:
            rfb.readFramebufferUpdate();
            for (int i = 0; i < rfb.updateNRects; i++) {
                rfb.readFramebufferUpdateRectHdr();
                int x = rfb.updateRectX, y = rfb.updateRectY, w = rfb.updateRectW, h = rfb.updateRectH;
                if (x + w > fbWidth || y + h > fbHeight)
                    throw new IOException("Rectangle " + w + "x" + h + "+" + x + "+" + y
                                          + " lies outside the framebuffer");
                switch (rfb.updateRectEncoding) {
                case rfbProto.EncodingRaw:
                    decodeRaw(x, y, w, h);
                    break;
                case rfbProto.EncodingCopyRect:
                    decodeCopyRect(x, y, w, h);
                    break;
                case rfbProto.EncodingRRE:
                    decodeRRE(x, y, w, h, false);
                    break;
                case rfbProto.EncodingCoRRE:
                    decodeRRE(x, y, w, h, true);
                    break;
                case rfbProto.EncodingHextile:
                    decodeHextile(x, y, w, h);
                    break;
                default:
                    throw new IOException("Unknown RFB rectangle encoding " + rfb.updateRectEncoding);
                }
                changed(x, y, w, h);
            }
            updatesReceived++;
            int[] enc = pendingEncodings;
            if (enc != null) {
                pendingEncodings = null;
                sendEncodings(enc);
            }
            if (formatChangePending) {
                formatChangePending = false;
                sendPixelFormat(pendingEightBit);
                requestFullUpdate();
            } else {
                rfb.writeFramebufferUpdateRequest(0, 0, fbWidth, fbHeight, true);
            }
            break;
        case rfbProto.SetColourMapEntries:
            rfb.readColourMapEntries();
            break;
        case rfbProto.Bell:
            try {
                Toolkit.getDefaultToolkit().beep();
            } catch (Exception e) {
            }
            break;
        case rfbProto.ServerCutText:
            lastCutText = rfb.readServerCutText();
            if (viewer != null) viewer.serverCutText(lastCutText);
            break;
        default:
            throw new IOException("Unknown RFB message type " + type);
        }
        return type;
    }

    private synchronized void changed(int x, int y, int w, int h) {
        if (source != null) source.changed(x, y, w, h);
        else repaint();  // the first paint makes the image
    }

    private int readPixel() throws IOException {
        if (bytesPerPixel == 1) return bgr233[rfb.is.readUnsignedByte()];
        int b0 = rfb.is.readUnsignedByte();
        int b1 = rfb.is.readUnsignedByte();
        int b2 = rfb.is.readUnsignedByte();
        rfb.is.readUnsignedByte();
        return 0xff000000 | (b2 << 16) | (b1 << 8) | b0;
    }

    private void convertRow(byte[] b, int count, int dest) {
        if (bytesPerPixel == 1) {
            for (int i = 0; i < count; i++) pixels[dest + i] = bgr233[b[i] & 0xff];
        } else {
            for (int i = 0, j = 0; i < count; i++, j += 4)
                pixels[dest + i] = 0xff000000 | ((b[j + 2] & 0xff) << 16) | ((b[j + 1] & 0xff) << 8) | (b[j] & 0xff);
        }
    }

    private void fill(int x, int y, int w, int h, int colour) {
        for (int row = y; row < y + h; row++) {
            int p = row * fbWidth + x;
            for (int i = 0; i < w; i++) pixels[p + i] = colour;
        }
    }

    void decodeRaw(int x, int y, int w, int h) throws IOException {
        int rowBytes = w * bytesPerPixel;
        if (rowBuf.length < rowBytes) rowBuf = new byte[rowBytes];
        for (int row = y; row < y + h; row++) {
            rfb.is.readFully(rowBuf, 0, rowBytes);
            convertRow(rowBuf, w, row * fbWidth + x);
        }
    }

    void decodeCopyRect(int x, int y, int w, int h) throws IOException {
        int sx = rfb.is.readUnsignedShort();
        int sy = rfb.is.readUnsignedShort();
        if (sx + w > fbWidth || sy + h > fbHeight)
            throw new IOException("CopyRect source lies outside the framebuffer");
        // Rows are copied in the order that never overwrites a source row before it was read.
        if (sy < y) {
            for (int row = h - 1; row >= 0; row--)
                System.arraycopy(pixels, (sy + row) * fbWidth + sx, pixels, (y + row) * fbWidth + x, w);
        } else {
            for (int row = 0; row < h; row++)
                System.arraycopy(pixels, (sy + row) * fbWidth + sx, pixels, (y + row) * fbWidth + x, w);
        }
    }

    void decodeRRE(int x, int y, int w, int h, boolean compact) throws IOException {
        long n = rfb.is.readInt() & 0xffffffffL;
        fill(x, y, w, h, readPixel());
        for (long i = 0; i < n; i++) {
            int colour = readPixel();
            int sx, sy, sw, sh;
            if (compact) {
                sx = rfb.is.readUnsignedByte();
                sy = rfb.is.readUnsignedByte();
                sw = rfb.is.readUnsignedByte();
                sh = rfb.is.readUnsignedByte();
            } else {
                sx = rfb.is.readUnsignedShort();
                sy = rfb.is.readUnsignedShort();
                sw = rfb.is.readUnsignedShort();
                sh = rfb.is.readUnsignedShort();
            }
            if (sx + sw > w || sy + sh > h) throw new IOException("Subrectangle lies outside its rectangle");
            fill(x + sx, y + sy, sw, sh, colour);
        }
    }

    void decodeHextile(int x, int y, int w, int h) throws IOException {
        int bg = 0xff000000, fg = 0xff000000;
        for (int ty = y; ty < y + h; ty += 16) {
            int th = Math.min(16, y + h - ty);
            for (int tx = x; tx < x + w; tx += 16) {
                int tw = Math.min(16, x + w - tx);
                int sub = rfb.is.readUnsignedByte();
                if ((sub & rfbProto.HextileRaw) != 0) {
                    decodeRaw(tx, ty, tw, th);
                    continue;
                }
                if ((sub & rfbProto.HextileBackgroundSpecified) != 0) bg = readPixel();
                fill(tx, ty, tw, th, bg);
                if ((sub & rfbProto.HextileForegroundSpecified) != 0) fg = readPixel();
                if ((sub & rfbProto.HextileAnySubrects) == 0) continue;
                int count = rfb.is.readUnsignedByte();
                boolean coloured = (sub & rfbProto.HextileSubrectsColoured) != 0;
                for (int i = 0; i < count; i++) {
                    int colour = coloured ? readPixel() : fg;
                    int xy = rfb.is.readUnsignedByte();
                    int wh = rfb.is.readUnsignedByte();
                    int sx = xy >> 4, sy = xy & 15, sw = (wh >> 4) + 1, sh = (wh & 15) + 1;
                    if (sx + sw > tw || sy + sh > th) throw new IOException("Hextile subrectangle lies outside its tile");
                    fill(tx + sx, ty + sy, sw, sh, colour);
                }
            }
        }
    }

    // ---- Keyboard ------------------------------------------------------------------------------

    static int keysymForKeyCode(int code) {
        switch (code) {
        case KeyEvent.VK_BACK_SPACE: return 0xff08;
        case KeyEvent.VK_TAB: return 0xff09;
        case KeyEvent.VK_ENTER: return 0xff0d;
        case KeyEvent.VK_ESCAPE: return 0xff1b;
        case KeyEvent.VK_DELETE: return 0xffff;
        case KeyEvent.VK_HOME: return 0xff50;
        case KeyEvent.VK_LEFT: return 0xff51;
        case KeyEvent.VK_UP: return 0xff52;
        case KeyEvent.VK_RIGHT: return 0xff53;
        case KeyEvent.VK_DOWN: return 0xff54;
        case KeyEvent.VK_PAGE_UP: return 0xff55;
        case KeyEvent.VK_PAGE_DOWN: return 0xff56;
        case KeyEvent.VK_END: return 0xff57;
        case KeyEvent.VK_INSERT: return 0xff63;
        case KeyEvent.VK_SHIFT: return 0xffe1;
        case KeyEvent.VK_CONTROL: return 0xffe3;
        case KeyEvent.VK_META: return 0xffe7;
        case KeyEvent.VK_ALT: return 0xffe9;
        case KeyEvent.VK_CAPS_LOCK: return 0xffe5;
        case KeyEvent.VK_NUM_LOCK: return 0xff7f;
        case KeyEvent.VK_SCROLL_LOCK: return 0xff14;
        case KeyEvent.VK_PAUSE: return 0xff13;
        case KeyEvent.VK_PRINTSCREEN: return 0xff61;
        default:
            if (code >= KeyEvent.VK_F1 && code <= KeyEvent.VK_F12) return 0xffbe + (code - KeyEvent.VK_F1);
            return 0;
        }
    }

    // The keysym of a key press: the named keys by their code, the others by the character they give.
    static int keysymFor(KeyEvent e) {
        int sym = keysymForKeyCode(e.getKeyCode());
        if (sym != 0) return sym;
        char c = e.getKeyChar();
        if (c == KeyEvent.CHAR_UNDEFINED) return 0;
        if (c < 0x20 && e.isControlDown()) {
            // Control turns letters into control characters; the server wants the letter.
            return e.isShiftDown() ? c + 0x40 : c + 0x60;
        }
        if (c < 0x20) return 0;
        if (c < 0x100) return c;
        return 0x01000000 | c;  // the Unicode keysym range
    }

    void sendKey(int keysym, boolean down) {
        if (viewOnly || keysym == 0) return;
        try {
            rfb.writeKeyEvent(keysym, down);
        } catch (IOException ex) {
        }
    }

    public void keyPressed(KeyEvent e) {
        int sym = keysymFor(e);
        if (sym != 0) {
            keysDown.put(Integer.valueOf(e.getKeyCode()), Integer.valueOf(sym));
            sendKey(sym, true);
        }
        e.consume();
    }

    public void keyReleased(KeyEvent e) {
        Integer sym = keysDown.remove(Integer.valueOf(e.getKeyCode()));
        int s = sym != null ? sym.intValue() : keysymFor(e);
        if (s != 0) sendKey(s, false);
        e.consume();
    }

    public void keyTyped(KeyEvent e) {
        e.consume();
    }

    // ---- Pointer -------------------------------------------------------------------------------

    private int maskFrom(MouseEvent e) {
        int m = e.getModifiersEx();
        int mask = 0;
        if ((m & InputEvent.BUTTON1_DOWN_MASK) != 0) mask |= 1;
        if ((m & InputEvent.BUTTON2_DOWN_MASK) != 0) mask |= reverseButtons23 ? 4 : 2;
        if ((m & InputEvent.BUTTON3_DOWN_MASK) != 0) mask |= reverseButtons23 ? 2 : 4;
        return mask;
    }

    private void sendPointer(int x, int y, int mask) {
        if (viewOnly) return;
        if (x >= fbWidth) x = fbWidth - 1;
        if (y >= fbHeight) y = fbHeight - 1;
        try {
            rfb.writePointerEvent(x, y, mask);
        } catch (IOException ex) {
        }
    }

    private void pointerEvent(MouseEvent e) {
        buttonMask = maskFrom(e);
        sendPointer(e.getX(), e.getY(), buttonMask);
    }

    public void mousePressed(MouseEvent e) {
        requestFocus();
        pointerEvent(e);
    }

    public void mouseReleased(MouseEvent e) {
        pointerEvent(e);
    }

    public void mouseMoved(MouseEvent e) {
        pointerEvent(e);
    }

    public void mouseDragged(MouseEvent e) {
        pointerEvent(e);
    }

    public void mouseClicked(MouseEvent e) {
    }

    public void mouseEntered(MouseEvent e) {
    }

    public void mouseExited(MouseEvent e) {
    }

    // The wheel is buttons 4 (up) and 5 (down), pressed and released once per notch.
    public void mouseWheelMoved(MouseWheelEvent e) {
        int notches = e.getWheelRotation();
        int button = notches < 0 ? 8 : 16;
        for (int i = 0; i < Math.abs(notches); i++) {
            sendPointer(e.getX(), e.getY(), buttonMask | button);
            sendPointer(e.getX(), e.getY(), buttonMask);
        }
    }
}
