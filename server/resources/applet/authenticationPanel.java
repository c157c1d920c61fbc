// Asks for the password of the desktop. The text field shows stars; the entered text is taken once
// and the field emptied.

import java.awt.Button;
import java.awt.FlowLayout;
import java.awt.Label;
import java.awt.Panel;
import java.awt.TextField;
import java.awt.event.ActionEvent;
import java.awt.event.ActionListener;

public class authenticationPanel extends Panel implements ActionListener {
    TextField password;
    Button ok;
    private boolean entered;
    private String text;

    authenticationPanel() {
        setLayout(new FlowLayout(FlowLayout.CENTER));
        add(new Label("Password:"));
        password = new TextField(12);
        password.setEchoChar('*');
        password.addActionListener(this);
        add(password);
        ok = new Button("OK");
        ok.addActionListener(this);
        add(ok);
    }

    public void moveFocusToPasswordField() {
        password.requestFocus();
    }

    public synchronized void actionPerformed(ActionEvent e) {
        text = password.getText();
        password.setText("");
        entered = true;
        notifyAll();
    }

    // Blocks the caller (the protocol thread) until the user has entered the password.
    public synchronized String waitForPassword() throws InterruptedException {
        while (!entered) wait();
        entered = false;
        String t = text;
        text = null;
        return t;
    }
}
