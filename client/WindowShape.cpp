#include "WindowShape.h"

#include "Content.h"
#include "StatusBar.h"
#include "TitleBar.h"

#include <QHBoxLayout>
#include <QPushButton>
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
	layout->addWidget(shape.content, stretchContent ? 1 : 0);
	layout->addWidget(shape.statusBar);
	return shape;
}

void keepOnlyCloseButton(TitleBar* titleBar)
{
	for (QToolButton* button : {titleBar->skinButton, titleBar->miniPortalButton, titleBar->cloudPlayButton,
			 titleBar->menuButton, titleBar->minButton, titleBar->maxButton}) {
		button->hide();
	}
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
	DialogButtons buttons{makeDialogButton(QStringLiteral("确定"), QStringLiteral("okButton"), content),
		makeDialogButton(QStringLiteral("取消"), QStringLiteral("cancelButton"), content), new QHBoxLayout};
	buttons.row->setSpacing(10);
	buttons.row->setContentsMargins(rowMargins);
	buttons.row->addStretch();
	buttons.row->addWidget(buttons.ok);
	buttons.row->addWidget(buttons.cancel);
	return buttons;
}
