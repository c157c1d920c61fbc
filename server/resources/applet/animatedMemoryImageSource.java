// An image source over the framebuffer's pixel array that tells its consumers about changed areas,
// so the picture is redrawn as rectangles arrive.

import java.awt.image.ColorModel;
import java.awt.image.MemoryImageSource;

public class animatedMemoryImageSource extends MemoryImageSource {
    final int width, height;

    animatedMemoryImageSource(int w, int h, ColorModel cm, int[] pixels) {
        super(w, h, cm, pixels, 0, w);
        width = w;
        height = h;
        setAnimated(true);
        setFullBufferUpdates(false);
    }

    void changed(int x, int y, int w, int h) {
        if (w <= 0 || h <= 0) return;
        newPixels(x, y, w, h, true);
    }
}
