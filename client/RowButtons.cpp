/*
 * Builds a pair of play and download buttons and turns a click on either into a signal carrying
 * the link of the result last given to setResult. The widget holds one result at a time, so a user
 * serving several rows must set the row's result before the click.
 */
#include "RowButtons.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace {

QPushButton* makeRowButton(const QString& text, QWidget* parent)
{
	auto* button = new QPushButton(text, parent);
	button->setObjectName(QStringLiteral("blueButton")); // the style sheets select it
	button->setFixedWidth(50);
	button->setCursor(Qt::PointingHandCursor);
	return button;
}

} // namespace

OperateWidget::OperateWidget(QWidget* parent)
	: QWidget(parent)
{
	playPushButton = makeRowButton(QStringLiteral("播放"), this);
	downloadPushButton = makeRowButton(QStringLiteral("下载"), this);
	connect(playPushButton, &QPushButton::clicked, this, &OperateWidget::on_playPushButton_clicked);
	connect(downloadPushButton, &QPushButton::clicked, this,
	        &OperateWidget::on_downloadPushButton_clicked);

	auto* layout = new QHBoxLayout(this);
	layout->setSpacing(0);
	layout->setContentsMargins(10, 0, 10, 0);
	layout->addWidget(playPushButton);
	// A hidden play button takes no room in the layout; the stretch keeps the download button at
	// the right edge all the same.
	layout->addStretch();
	layout->addWidget(downloadPushButton);
}

void OperateWidget::setResult(const KadResult& newResult, bool showPlay)
{
	result = newResult;
	playPushButton->setVisible(showPlay);
}

void OperateWidget::on_playPushButton_clicked()
{
	emit playLink(QStringList{result.link});
}

void OperateWidget::on_downloadPushButton_clicked()
{
	emit downloadLink(QStringList{result.link});
}
