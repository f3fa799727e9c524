#ifndef CLIENT_WINDOWSHAPE_H
#define CLIENT_WINDOWSHAPE_H

// The parts every secondary frameless window is built of: a title bar, the
// content frame that takes the window's own layout and a status bar that
// stays hidden, in a vertical layout with spacing 0 and 5-pixel margins (the
// transparent edge BaseWindow paints around the body).

#include <QString>

#include <initializer_list>

class BaseWindow;
class Content;
class QBoxLayout;
class QButtonGroup;
class QEvent;
class QHBoxLayout;
class QMargins;
class QObject;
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

// The frame of a window that is neither resized at its edges nor maximised
// (the settings, skin, feedback, message and portal windows): the shape,
// edge resizing off, every title bar button but close hidden, and the window
// as its title bar's event filter. The window's eventFilter eats the
// double-clicks there (isTitleBarDoubleClick).
WindowShape buildFixedWindowShape(BaseWindow* window, bool stretchContent = false);
// Whether event, on its way to watched, is a double-click on titleBar.
bool isTitleBarDoubleClick(const QObject* watched, const QEvent* event, const TitleBar* titleBar);

// The "确定" and "取消" buttons of the dialog-like windows (60 x 25, named
// "okButton" and "cancelButton"), right-aligned in a row with the given
// margins; the caller connects them and places the row.
struct DialogButtons {
	QPushButton* ok;
	QPushButton* cancel;
	QHBoxLayout* row;
};
DialogButtons buildDialogButtons(QWidget* content, const QMargins& rowMargins);

// The radio buttons of a dialog: an exclusive group named groupName (owned
// by owner) whose buttons, children of parent, are added to layout in the
// order given, each with its id.
struct RadioChoice {
	int id;
	QString text;
};
QButtonGroup* buildRadioGroup(QObject* owner, const char* groupName, std::initializer_list<RadioChoice> choices,
	QWidget* parent, QBoxLayout* layout);
// Checks the button of id and unchecks every other; with no such button
// none stays checked.
void checkOnlyButton(QButtonGroup* group, int id);

#endif
