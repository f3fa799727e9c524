/*
 * Creates and lays out the widgets that frameless windows share, handing them back as structs of
 * plain pointers that own nothing. buildFixedWindowShape starts from buildWindowShape and then
 * strips the result down, relying on the window's event filter to call isTitleBarDoubleClick. The
 * dialog helpers work on a content widget afterwards and connect no signals, so behaviour is left
 * to the caller.
 */
#include "WindowShape.h"

#include "BaseWindow.h"
#include "Content.h"
#include "StatusBar.h"
#include "TitleBar.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

WindowShape buildWindowShape(QWidget* window, bool stretchContent)
{
	WindowShape shape{new TitleBar(window), new Content(window), new StatusBar(window)};
	shape.statusBar->hide();

	auto* layout = new QVBoxLayout(window);
	layout->setSpacing(0);
	layout->setContentsMargins(5, 5, 5, 5);
	layout->addWidget(shape.titleBar);
	// The two bars have stretch 0, so a stretch of 1 here sends the spare height to the content.
	layout->addWidget(shape.content, stretchContent ? 1 : 0);
	layout->addWidget(shape.statusBar);
	return shape;
}

WindowShape buildFixedWindowShape(BaseWindow* window, bool stretchContent)
{
	window->setEdgeResizeEnabled(false);
	const WindowShape shape = buildWindowShape(window, stretchContent);
	TitleBar* titleBar = shape.titleBar;
	for (QToolButton* button : {titleBar->skinButton, titleBar->miniPortalButton, titleBar->cloudPlayButton,
			 titleBar->menuButton, titleBar->minButton, titleBar->maxButton}) {
		button->hide();
	}
	// Hiding maxButton does not disable TitleBar's own double-click handler, which would still
	// maximise the window; a filter sees the event before that handler does.
	titleBar->installEventFilter(window);
	return shape;
}

bool isTitleBarDoubleClick(const QObject* watched, const QEvent* event, const TitleBar* titleBar)
{
	return watched == titleBar && event->type() == QEvent::MouseButtonDblClick;
}

namespace {

QPushButton* makeDialogButton(const QString& text, const QString& objectName, QWidget* parent)
{
	auto* button = new QPushButton(text, parent);
	button->setObjectName(objectName);
	button->setFixedSize(60, 25);
	return button;
}

} // namespace

DialogButtons buildDialogButtons(QWidget* content, const QMargins& rowMargins)
{
	// The buttons already belong to content, but the row has no parent until the caller adds it to
	// a layout.
	DialogButtons buttons{makeDialogButton(QStringLiteral("确定"), QStringLiteral("okButton"), content),
		makeDialogButton(QStringLiteral("取消"), QStringLiteral("cancelButton"), content), new QHBoxLayout};
	buttons.row->setSpacing(10);
	buttons.row->setContentsMargins(rowMargins);
	buttons.row->addStretch();
	buttons.row->addWidget(buttons.ok);
	buttons.row->addWidget(buttons.cancel);
	return buttons;
}

QButtonGroup* buildRadioGroup(QObject* owner, const char* groupName, std::initializer_list<RadioChoice> choices,
	QWidget* parent, QBoxLayout* layout)
{
	auto* group = new QButtonGroup(owner);
	group->setObjectName(QLatin1String(groupName));
	group->setExclusive(true);
	for (const RadioChoice& choice : choices) {
		auto* button = new QRadioButton(choice.text, parent);
		// QButtonGroup treats an id of -1 as a request to assign one itself, so a choice must not
		// use -1.
		group->addButton(button, choice.id);
		layout->addWidget(button);
	}
	return group;
}

void checkOnlyButton(QButtonGroup* group, int id)
{
	// An exclusive group refuses to uncheck its checked button.
	group->setExclusive(false);
	for (QAbstractButton* button : group->buttons()) {
		// With ids 0, 1 and 2 and button 1 checked, id 2 moves the check to the last button, while
		// id 7 clears button 1 and checks nothing.
		button->setChecked(group->id(button) == id);
	}
	group->setExclusive(true);
}
