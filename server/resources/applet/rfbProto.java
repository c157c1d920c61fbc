// The RFB 3.3 client side of the wire: handshake, authentication, initialisation, the client messages
// and the headers of the server messages. Every length that comes from the server is bounded.

import java.io.BufferedInputStream;
import java.io.DataInputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.net.Socket;

public class rfbProto {
    static final String versionMsg = "RFB 003.003\n";

    // Security types of RFB 3.3.
    static final int ConnFailed = 0, NoAuth = 1, PasswordAuth = 2;
    static final int AuthOk = 0, AuthFailed = 1, AuthTooMany = 2;

    // Server to client.
    static final int FramebufferUpdate = 0, SetColourMapEntries = 1, Bell = 2, ServerCutText = 3;
    // Client to server.
    static final int SetPixelFormatMsg = 0, SetEncodingsMsg = 2, FramebufferUpdateRequestMsg = 3,
        KeyEventMsg = 4, PointerEventMsg = 5, ClientCutTextMsg = 6;

    static final int EncodingRaw = 0, EncodingCopyRect = 1, EncodingRRE = 2, EncodingCoRRE = 4,
        EncodingHextile = 5;

    static final int HextileRaw = 1, HextileBackgroundSpecified = 2, HextileForegroundSpecified = 4,
        HextileAnySubrects = 8, HextileSubrectsColoured = 16;

    static final int MaxReasonLength = 4096;
    static final int MaxNameLength = 4096;
    static final int MaxCutTextLength = 1 << 20;

    String host;
    int port;
    Socket sock;
    DataInputStream is;
    OutputStream os;

    int serverMajor, serverMinor;
    int framebufferWidth, framebufferHeight;
    int bitsPerPixel, depth, redMax, greenMax, blueMax, redShift, greenShift, blueShift;
    boolean bigEndian, trueColour;
    String desktopName;

    int updateNRects;
    int updateRectX, updateRectY, updateRectW, updateRectH, updateRectEncoding;

    rfbProto(String h, int p) throws IOException {
        host = h;
        port = p;
        sock = new Socket(host, port);
        sock.setTcpNoDelay(true);
        is = new DataInputStream(new BufferedInputStream(sock.getInputStream(), 16384));
        os = sock.getOutputStream();
    }

    synchronized void close() {
        try {
            sock.close();
        } catch (IOException e) {
        }
    }

    void readVersionMsg() throws IOException {
        byte[] b = new byte[12];
        is.readFully(b);
        if (b[0] != 'R' || b[1] != 'F' || b[2] != 'B' || b[3] != ' ' || b[7] != '.' || b[11] != '\n')
            throw new IOException("Host " + host + " port " + port + " is not an RFB server");
        serverMajor = digits(b, 4);
        serverMinor = digits(b, 8);
        if (serverMajor < 3)
            throw new IOException("RFB server does not support protocol version 3");
    }

    private static int digits(byte[] b, int off) throws IOException {
        int v = 0;
        for (int i = off; i < off + 3; i++) {
            if (b[i] < '0' || b[i] > '9') throw new IOException("Malformed RFB version");
            v = v * 10 + (b[i] - '0');
        }
        return v;
    }

    synchronized void writeVersionMsg() throws IOException {
        os.write(versionMsg.getBytes("ISO-8859-1"));
    }

    private String readBoundedString(int limit) throws IOException {
        long len = is.readInt() & 0xffffffffL;
        int keep = (int) Math.min(len, (long) limit);
        byte[] b = new byte[keep];
        is.readFully(b);
        skipFully(len - keep);
        return new String(b, "ISO-8859-1");
    }

    private void skipFully(long n) throws IOException {
        while (n > 0) {
            int step = is.skipBytes((int) Math.min(n, 1 << 16));
            if (step <= 0) {
                is.readByte();  // throws at the end of the stream
                step = 1;
            }
            n -= step;
        }
    }

    int readAuthScheme() throws IOException {
        int scheme = is.readInt();
        switch (scheme) {
        case ConnFailed:
            throw new IOException(readBoundedString(MaxReasonLength));
        case NoAuth:
        case PasswordAuth:
            return scheme;
        default:
            throw new IOException("Unknown authentication scheme " + scheme);
        }
    }

    // Answers the 16-byte challenge with DES under the password (its first 8 characters).
    void authenticate(String password) throws IOException {
        byte[] challenge = new byte[16];
        is.readFully(challenge);
        byte[] key = new byte[8];
        int n = Math.min(password.length(), 8);
        for (int i = 0; i < n; i++) key[i] = (byte) password.charAt(i);
        DesCipher des = new DesCipher(key);
        for (int i = 0; i < 8; i++) key[i] = 0;
        des.encrypt(challenge, 0, challenge, 0);
        des.encrypt(challenge, 8, challenge, 8);
        des.clear();
        synchronized (this) {
            os.write(challenge);
        }
        int result = is.readInt();
        switch (result) {
        case AuthOk:
            return;
        case AuthFailed:
            throw new IOException("Authentication failed");
        case AuthTooMany:
            throw new IOException("Too many authentication failures");
        default:
            throw new IOException("Unknown authentication result " + result);
        }
    }

    synchronized void writeClientInit(boolean shared) throws IOException {
        os.write(shared ? 1 : 0);
    }

    void readServerInit() throws IOException {
        framebufferWidth = is.readUnsignedShort();
        framebufferHeight = is.readUnsignedShort();
        bitsPerPixel = is.readUnsignedByte();
        depth = is.readUnsignedByte();
        bigEndian = is.readUnsignedByte() != 0;
        trueColour = is.readUnsignedByte() != 0;
        redMax = is.readUnsignedShort();
        greenMax = is.readUnsignedShort();
        blueMax = is.readUnsignedShort();
        redShift = is.readUnsignedByte();
        greenShift = is.readUnsignedByte();
        blueShift = is.readUnsignedByte();
        is.readFully(new byte[3]);
        desktopName = readBoundedString(MaxNameLength);
    }

    synchronized void writeSetPixelFormat(int bpp, int dep, boolean bigEnd, boolean trueCol, int rMax,
            int gMax, int bMax, int rShift, int gShift, int bShift) throws IOException {
        byte[] b = new byte[20];
        b[0] = (byte) SetPixelFormatMsg;
        b[4] = (byte) bpp;
        b[5] = (byte) dep;
        b[6] = (byte) (bigEnd ? 1 : 0);
        b[7] = (byte) (trueCol ? 1 : 0);
        b[8] = (byte) (rMax >> 8);
        b[9] = (byte) rMax;
        b[10] = (byte) (gMax >> 8);
        b[11] = (byte) gMax;
        b[12] = (byte) (bMax >> 8);
        b[13] = (byte) bMax;
        b[14] = (byte) rShift;
        b[15] = (byte) gShift;
        b[16] = (byte) bShift;
        os.write(b);
    }

    synchronized void writeSetEncodings(int[] encs, int len) throws IOException {
        byte[] b = new byte[4 + 4 * len];
        b[0] = (byte) SetEncodingsMsg;
        b[2] = (byte) (len >> 8);
        b[3] = (byte) len;
        for (int i = 0; i < len; i++) {
            b[4 + 4 * i] = (byte) (encs[i] >> 24);
            b[5 + 4 * i] = (byte) (encs[i] >> 16);
            b[6 + 4 * i] = (byte) (encs[i] >> 8);
            b[7 + 4 * i] = (byte) encs[i];
        }
        os.write(b);
    }

    synchronized void writeFramebufferUpdateRequest(int x, int y, int w, int h, boolean incremental)
            throws IOException {
        byte[] b = new byte[10];
        b[0] = (byte) FramebufferUpdateRequestMsg;
        b[1] = (byte) (incremental ? 1 : 0);
        b[2] = (byte) (x >> 8);
        b[3] = (byte) x;
        b[4] = (byte) (y >> 8);
        b[5] = (byte) y;
        b[6] = (byte) (w >> 8);
        b[7] = (byte) w;
        b[8] = (byte) (h >> 8);
        b[9] = (byte) h;
        os.write(b);
    }

    synchronized void writeKeyEvent(int keysym, boolean down) throws IOException {
        byte[] b = new byte[8];
        b[0] = (byte) KeyEventMsg;
        b[1] = (byte) (down ? 1 : 0);
        b[4] = (byte) (keysym >> 24);
        b[5] = (byte) (keysym >> 16);
        b[6] = (byte) (keysym >> 8);
        b[7] = (byte) keysym;
        os.write(b);
    }

    synchronized void writePointerEvent(int x, int y, int buttonMask) throws IOException {
        if (x < 0) x = 0;
        if (y < 0) y = 0;
        if (x > 0xffff) x = 0xffff;
        if (y > 0xffff) y = 0xffff;
        byte[] b = new byte[6];
        b[0] = (byte) PointerEventMsg;
        b[1] = (byte) buttonMask;
        b[2] = (byte) (x >> 8);
        b[3] = (byte) x;
        b[4] = (byte) (y >> 8);
        b[5] = (byte) y;
        os.write(b);
    }

    // Sends text in ISO 8859-1; characters outside it become '?'.
    synchronized void writeClientCutText(String text) throws IOException {
        int n = Math.min(text.length(), MaxCutTextLength);
        byte[] b = new byte[8 + n];
        b[0] = (byte) ClientCutTextMsg;
        b[4] = (byte) (n >> 24);
        b[5] = (byte) (n >> 16);
        b[6] = (byte) (n >> 8);
        b[7] = (byte) n;
        for (int i = 0; i < n; i++) {
            char c = text.charAt(i);
            b[8 + i] = (byte) (c < 256 ? c : '?');
        }
        os.write(b);
    }

    int readServerMessageType() throws IOException {
        return is.readUnsignedByte();
    }

    void readFramebufferUpdate() throws IOException {
        is.readUnsignedByte();
        updateNRects = is.readUnsignedShort();
    }

    void readFramebufferUpdateRectHdr() throws IOException {
        updateRectX = is.readUnsignedShort();
        updateRectY = is.readUnsignedShort();
        updateRectW = is.readUnsignedShort();
        updateRectH = is.readUnsignedShort();
        updateRectEncoding = is.readInt();
    }

    // The colour map is of no use to a true-colour client; its entries are read and dropped.
    void readColourMapEntries() throws IOException {
        is.readUnsignedByte();
        is.readUnsignedShort();
        int count = is.readUnsignedShort();
        skipFully(6L * count);
    }

    String readServerCutText() throws IOException {
        is.readFully(new byte[3]);
        return readBoundedString(MaxCutTextLength);
    }
}
