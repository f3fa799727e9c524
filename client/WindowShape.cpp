#include "WindowShape.h"

#include "Content.h"
#include "StatusBar.h"
#include "TitleBar.h"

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
