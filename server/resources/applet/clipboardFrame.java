// Shows the text of the remote clipboard and sends edited text back to the server.

import java.awt.BorderLayout;
import java.awt.Button;
import java.awt.Frame;
import java.awt.Panel;
import java.awt.TextArea;
import java.awt.event.ActionEvent;
import java.awt.event.ActionListener;
import java.awt.event.WindowEvent;
import java.awt.event.WindowListener;

public class clipboardFrame extends Frame implements ActionListener, WindowListener {
    TextArea textArea;
    Button sendButton, clearButton, closeButton;
    glimraer viewer;

    clipboardFrame(glimraer v) {
        super("Glimra clipboard");
        viewer = v;
        textArea = new TextArea(6, 40);
        add("Center", textArea);
        Panel buttons = new Panel();
        sendButton = new Button("Send to server");
        clearButton = new Button("Clear");
        closeButton = new Button("Close");
        buttons.add(sendButton);
        buttons.add(clearButton);
        buttons.add(closeButton);
        add("South", buttons);
        sendButton.addActionListener(this);
        clearButton.addActionListener(this);
        closeButton.addActionListener(this);
        addWindowListener(this);
        pack();
    }

    void setCutText(String text) {
        textArea.setText(text);
    }

    public void actionPerformed(ActionEvent e) {
        if (e.getSource() == sendButton) {
            viewer.sendCutText(textArea.getText());
        } else if (e.getSource() == clearButton) {
            textArea.setText("");
        } else if (e.getSource() == closeButton) {
            setVisible(false);
        }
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
