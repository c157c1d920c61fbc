// The viewer's options: preferred encoding, CopyRect, colour format, mouse buttons, view only,
// sharing the desktop. Changes take effect on the running connection.

import java.awt.Button;
import java.awt.Choice;
import java.awt.Frame;
import java.awt.GridLayout;
import java.awt.Label;
import java.awt.Panel;
import java.awt.BorderLayout;
import java.awt.event.ActionEvent;
import java.awt.event.ActionListener;
import java.awt.event.ItemEvent;
import java.awt.event.ItemListener;
import java.awt.event.WindowEvent;
import java.awt.event.WindowListener;

public class optionsFrame extends Frame implements ActionListener, ItemListener, WindowListener {
    static final String[] names = { "Encoding", "Use CopyRect", "Colour format", "Mouse buttons 2 and 3",
                                    "View only", "Share desktop" };
    static final String[][] values = {
        { "Hextile", "CoRRE", "RRE", "Raw" },
        { "Yes", "No" },
        { "24-bit true colour", "8-bit BGR233" },
        { "Normal", "Reversed" },
        { "No", "Yes" },
        { "Yes", "No" } };
    static final int EncodingIndex = 0, CopyRectIndex = 1, ColourIndex = 2, ButtonsIndex = 3,
        ViewOnlyIndex = 4, ShareIndex = 5;

    Choice[] choices = new Choice[names.length];
    Button dismiss;
    glimraer viewer;

    optionsFrame(glimraer v) {
        super("Glimra options");
        viewer = v;
        Panel grid = new Panel(new GridLayout(names.length, 2));
        for (int i = 0; i < names.length; i++) {
            choices[i] = new Choice();
            for (int j = 0; j < values[i].length; j++) choices[i].addItem(values[i][j]);
            choices[i].addItemListener(this);
            grid.add(new Label(names[i]));
            grid.add(choices[i]);
        }
        add("Center", grid);
        dismiss = new Button("Dismiss");
        dismiss.addActionListener(this);
        Panel south = new Panel();
        south.add(dismiss);
        add("South", south);
        addWindowListener(this);
        pack();
    }

    // The encodings in order of preference.
    int[] encodings() {
        return encodings(choices[EncodingIndex].getSelectedItem(),
                         choices[CopyRectIndex].getSelectedIndex() == 0);
    }

    static int[] encodings(String preferred, boolean copyRect) {
        int first = rfbProto.EncodingHextile;
        if (preferred.equals("CoRRE")) first = rfbProto.EncodingCoRRE;
        else if (preferred.equals("RRE")) first = rfbProto.EncodingRRE;
        else if (preferred.equals("Raw")) first = rfbProto.EncodingRaw;
        int[] all = { rfbProto.EncodingHextile, rfbProto.EncodingCoRRE, rfbProto.EncodingRRE, rfbProto.EncodingRaw };
        int[] out = new int[copyRect ? 5 : 4];
        int n = 0;
        if (copyRect) out[n++] = rfbProto.EncodingCopyRect;
        out[n++] = first;
        for (int i = 0; i < all.length; i++)
            if (all[i] != first) out[n++] = all[i];
        return out;
    }

    boolean eightBitColour() {
        return choices[ColourIndex].getSelectedIndex() == 1;
    }

    boolean reverseButtons() {
        return choices[ButtonsIndex].getSelectedIndex() == 1;
    }

    boolean viewOnly() {
        return choices[ViewOnlyIndex].getSelectedIndex() == 1;
    }

    boolean shareDesktop() {
        return choices[ShareIndex].getSelectedIndex() == 0;
    }

    public void itemStateChanged(ItemEvent e) {
        Object s = e.getSource();
        if (s == choices[EncodingIndex] || s == choices[CopyRectIndex]) viewer.encodingsChanged();
        else if (s == choices[ColourIndex]) viewer.colourFormatChanged();
        else viewer.inputOptionsChanged();
    }

    public void actionPerformed(ActionEvent e) {
        setVisible(false);
    }

    public void windowClosing(WindowEvent e) {
        setVisible(false);
    }

    public void windowOpened(WindowEvent e) {}
    public void windowClosed(WindowEvent e) {}
    public void windowIconified(WindowEvent e) {}
    public void windowDeiconified(WindowEvent e) {}
    public void windowActivated(WindowEvent e) {}
    public void windowDeactivated(WindowEvent e) {}
}
