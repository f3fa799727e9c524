#ifndef CLIENT_CONTENT_H
#define CLIENT_CONTENT_H

// Content: the empty frame that holds a frameless window's own widgets
// between its title bar and status bar. The window puts its layout into it;
// the style sheet selects it by its object name "content" for the white page
// background.

#include <QFrame>

class Content : public QFrame {
	Q_OBJECT

public:
	explicit Content(QWidget* parent = nullptr);
};

#endif
