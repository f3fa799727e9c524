/*
 * A fixed-size card with a skin's picture, its name and a button. showSkin() stores the path, and
 * both the button and a left click on the card itself emit useSkin() with it. Enter and leave
 * events only flip a flag and ask for a repaint, which draws or drops the outline.
 */
#include "ChangeSkinWidget.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

ChangeSkinWidget::ChangeSkinWidget(QWidget* parent)
	: QWidget(parent)
{
	setFixedSize(140, 160);
	setCursor(Qt::PointingHandCursor);

	previewLabel = new QLabel(this);
	previewLabel->setScaledContents(true);
	previewLabel->setFixedSize(100, 65);
	nameLabel = new QLabel(this);
	nameLabel->setObjectName(QStringLiteral("blackLabel"));
	nameLabel->setTextFormat(Qt::PlainText);
	useSkinPushButton = new QPushButton(QStringLiteral("使用此皮肤"), this);
	useSkinPushButton->setObjectName(QStringLiteral("useSkinButton"));
	useSkinPushButton->setFixedSize(85, 25);
	connect(useSkinPushButton, &QPushButton::clicked, this, &ChangeSkinWidget::on_useSkinPushButton_clicked);

	auto* layout = new QVBoxLayout(this);
	layout->setSpacing(5);
	layout->setContentsMargins(0, 10, 0, 10);
	layout->addWidget(previewLabel, 0, Qt::AlignCenter);
	layout->addWidget(nameLabel, 0, Qt::AlignCenter);
	layout->addWidget(useSkinPushButton, 0, Qt::AlignCenter);
}

ChangeSkinWidget::~ChangeSkinWidget() = default;

void ChangeSkinWidget::showSkin(QString skinPath, QString name)
{
	path = skinPath;
	// QPixmap tries the known picture suffixes on a path without one.
	previewLabel->setPixmap(QPixmap(skinPath));
	nameLabel->setText(name);
}

void ChangeSkinWidget::on_useSkinPushButton_clicked()
{
	emit useSkin(path);
}

void ChangeSkinWidget::mousePressEvent(QMouseEvent* event)
{
	if (event->button() == Qt::LeftButton) {
		pressed = true;
	}
}

void ChangeSkinWidget::mouseReleaseEvent(QMouseEvent* event)
{
	// A press dragged off the card and released outside is no click. The labels let presses
	// through to the card, while the button keeps its own, so one click on it emits useSkin()
	// once.
	const bool click = pressed && rect().contains(event->pos());
	pressed = false;
	if (click) {
		emit useSkin(path);
	}
}

void ChangeSkinWidget::enterEvent(QEvent*)
{
	hovered = true;
	update();
}

void ChangeSkinWidget::leaveEvent(QEvent*)
{
	hovered = false;
	update();
}

void ChangeSkinWidget::paintEvent(QPaintEvent*)
{
	if (!hovered) {
		return;
	}
	QPainter painter(this);
	painter.setPen(QPen(QColor(210, 225, 230), 1));
	painter.setBrush(Qt::NoBrush);
	// The one-pixel pen draws one pixel past the rectangle's size: 139 x 159 on the 140 x 160 card
	// puts the right and bottom lines on its last column and row.
	painter.drawRoundedRect(QRect(0, 0, width() - 1, height() - 1), 5, 5);
}
