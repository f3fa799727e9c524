#ifndef CLIENT_WINDOWSHAPE_H
#define CLIENT_WINDOWSHAPE_H

// The parts every secondary frameless window is built of: a title bar, the
// content frame that takes the window's own layout and a status bar that
// stays hidden, in a vertical layout with spacing 0 and 5-pixel margins (the
// transparent edge BaseWindow paints around the body).

class Content;
class QHBoxLayout;
class QMargins;
class QPushButton;
class QWidget;
class StatusBar;
class TitleBar;

struct WindowShape {
	TitleBar* titleBar;
	Content* content;
	StatusBar* statusBar;
};

// The parts are children of window. With stretchContent the content takes
// all the height the title bar leaves (a browser pane covers it).
WindowShape buildWindowShape(QWidget* window, bool stretchContent = false);

// Hides every title bar button except close, for the dialog-like windows.
void keepOnlyCloseButton(TitleBar* titleBar);

// The "确定" and "取消" buttons of the dialog-like windows (60 x 25, named
// "okButton" and "cancelButton"), right-aligned in a row with the given
// margins; the caller connects them and places the row.
struct DialogButtons {
	QPushButton* ok;
	QPushButton* cancel;
	QHBoxLayout* row;
};
DialogButtons buildDialogButtons(QWidget* content, const QMargins& rowMargins);

#endif
