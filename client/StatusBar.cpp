#include "StatusBar.h"

#include "KadFacade.h"
#include "ProgramInfo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QVariant>

bool kadConnected = false;

namespace {

const int kStatusIntervalMs = 1000;
const int kWordIntervalMs = 5000;

} // namespace

StatusBar::StatusBar(QWidget* parent)
	: QFrame(parent)
{
	setObjectName(QStringLiteral("statusBar"));

	// Hot words come from the web service: never read as markup.
	copyrightLabel = new QLabel(copyrightNotice(), this);
	copyrightLabel->setObjectName(QStringLiteral("copyrightLabel"));
	copyrightLabel->setTextFormat(Qt::PlainText);

	serverImageLabel = new QLabel(this);
	serverImageLabel->setObjectName(QStringLiteral("serverImageLabel"));
	serverImageLabel->setProperty("Online", false);

	serverStatusLabel = new QLabel(this);
	serverStatusLabel->setObjectName(QStringLiteral("serverStatusLabel"));
	serverStatusLabel->setTextFormat(Qt::PlainText);

	auto* layout = new QHBoxLayout(this);
	layout->setSpacing(10);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(copyrightLabel);
	layout->addStretch();
	layout->addWidget(serverImageLabel);
	layout->addWidget(serverStatusLabel);

	statusTimer = new QTimer(this);
	connect(statusTimer, &QTimer::timeout, this, &StatusBar::on_getStatus_timeout);
	statusTimer->start(kStatusIntervalMs);

	wordTimer = new QTimer(this);
	connect(wordTimer, &QTimer::timeout, this, &StatusBar::on_getWord_timeout);
	wordTimer->start(kWordIntervalMs);
}

StatusBar::~StatusBar()
{
	statusTimer->stop();
	wordTimer->stop();
}

void StatusBar::setHotWords(const QStringList& words)
{
	hotWords = words;
}

void StatusBar::on_getStatus_timeout()
{
	if (kadFacade().Connect()) {
		serverStatusLabel->setText(QStringLiteral("连接状态：已连接"));
		setOnline(true);
		kadConnected = true;
	} else {
		// kadConnected stays as it is: a lost contact does not stop searches.
		serverStatusLabel->setText(QStringLiteral("连接状态：正在连接"));
		setOnline(false);
	}
}

void StatusBar::on_getWord_timeout()
{
	if (wordIndex >= hotWords.size()) {
		wordIndex = 0;
		return;
	}
	copyrightLabel->setText(QStringLiteral("热门搜索：%1").arg(hotWords.at(wordIndex)));
	++wordIndex;
}

void StatusBar::setOnline(bool online)
{
	// The poll runs every second; polishing and repainting the picture for
	// an unchanged state would cost a style pass and a repaint each time.
	if (serverImageLabel->property("Online").toBool() == online) {
		return;
	}
	serverImageLabel->setProperty("Online", online);
	// The style sheet selects the picture by the property: re-evaluate it.
	serverImageLabel->style()->unpolish(serverImageLabel);
	serverImageLabel->style()->polish(serverImageLabel);
	serverImageLabel->update();
}
