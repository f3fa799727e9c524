/*
 * Shows the skins through a fixed set of thumbnail widgets that are refilled on each page turn,
 * not rebuilt. The constructor derives the paths, names and page sizes from the constants, then
 * calls showSkin() for the first page. A thumbnail's useSkin signal comes back to this window,
 * which stores the choice, restyles the application and tells its listeners.
 */
#include "SkinWindow.h"

#include "ChangeSkinWidget.h"
#include "ClientFunctions.h"
#include "Content.h"
#include "Settings.h"
#include "SettingsWriter.h"
#include "SkinnedPaint.h"
#include "StatusBar.h"
#include "TitleBar.h"
#include "WindowShape.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Skins are numbered from 0 without gaps; the path list, page count and last page's size all
// follow from this number.
constexpr int kSkinCount = 15;
constexpr int kThumbnailsPerPage = 8;
constexpr int kThumbnailsPerRow = 4;

} // namespace

SkinWindow::SkinWindow(QWidget* parent)
	: BaseWindow(parent)
{
	setObjectName(QStringLiteral("skinWindow"));
	setFixedSize(620, 445);

	const WindowShape shape = buildFixedWindowShape(this);
	titleBar = shape.titleBar;
	content = shape.content;
	statusBar = shape.statusBar;

	for (int skin = 0; skin < kSkinCount; ++skin) {
		m_skinPaths << QStringLiteral(":/Skin/%1").arg(skin);
		m_skinNames << QStringLiteral("皮肤%1").arg(skin + 1);
	}

	auto* grid = new QGridLayout;
	grid->setSpacing(5);
	grid->setContentsMargins(5, 35, 5, 0);
	for (int j = 0; j < kThumbnailsPerPage; ++j) {
		auto* thumbnail = new ChangeSkinWidget(content);
		grid->addWidget(thumbnail, j / kThumbnailsPerRow, j % kThumbnailsPerRow);
		connect(thumbnail, &ChangeSkinWidget::useSkin, this, &SkinWindow::useSkin);
		m_thumbnails << thumbnail;
	}

	// Rounds up: 15 / 8 gives 1 with 7 left over, so there are 2 pages, and the last holds 15 - 8
	// = 7.
	m_pageCount = kSkinCount / kThumbnailsPerPage + (kSkinCount % kThumbnailsPerPage != 0 ? 1 : 0);
	// A full last page holds eight, not none.
	m_lastPageSize = kSkinCount - (m_pageCount - 1) * kThumbnailsPerPage;

	auto* pageRow = new QHBoxLayout;
	pageRow->setSpacing(2);
	pageRow->setContentsMargins(0, 10, 0, 0);
	pageRow->addStretch();
	for (int page = 1; page <= m_pageCount; ++page) {
		auto* button = new QPushButton(QString::number(page), content);
		button->setFixedWidth(20);
		button->setObjectName(QStringLiteral("blueButton"));
		button->setCursor(Qt::PointingHandCursor);
		// The button's text is its page number, which showSkin() parses back.
		connect(button, &QPushButton::clicked, this, [this, button] { showSkin(button->text()); });
		pageRow->addWidget(button, 0, Qt::AlignVCenter);
	}
	pageRow->addStretch();

	auto* contentLayout = new QVBoxLayout(content);
	contentLayout->addLayout(grid);
	contentLayout->addLayout(pageRow);
	contentLayout->addStretch();

	// Must come last: it needs the lists, the thumbnails and the page counts filled in above.
	showSkin(QStringLiteral("1"));
}

SkinWindow::~SkinWindow() = default;

void SkinWindow::showSkin(QString page)
{
	int next = m_currentPage;
	if (page == QStringLiteral("首页")) {
		next = 1;
	} else if (page == QStringLiteral("上一页")) {
		next = m_currentPage > 1 ? m_currentPage - 1 : m_currentPage;
	} else if (page == QStringLiteral("下一页")) {
		next = m_currentPage < m_pageCount ? m_currentPage + 1 : m_currentPage;
	} else if (page == QStringLiteral("末页")) {
		next = m_pageCount;
	} else {
		bool number = false;
		next = page.toInt(&number, 10);
		if (!number) {
			next = m_currentPage;
		}
	}
	// Also turns away numbers that parse but name no page, such as 0 or 3 when there are 2 pages.
	// The skin indexes below rely on this range.
	if (next >= 1 && next <= m_pageCount) {
		m_currentPage = next;
	}

	const bool lastPage = m_currentPage == m_pageCount;
	for (int i = 0; i < m_thumbnails.size(); ++i) {
		ChangeSkinWidget* thumbnail = m_thumbnails.at(i);
		// On page 2 the eighth thumbnail would ask for skin 15, past the last index of 14, so it
		// is hidden.
		if (lastPage && i >= m_lastPageSize) {
			thumbnail->hide();
			continue;
		}
		// The seventh thumbnail (i = 6) of page 2 shows skin 8 + 6 = 14.
		const int skin = (m_currentPage - 1) * kThumbnailsPerPage + i;
		thumbnail->showSkin(m_skinPaths.at(skin), m_skinNames.at(skin));
		thumbnail->show();
	}
}

void SkinWindow::useSkin(QString skinPath)
{
	// Set before the signal and the repaint, because skinPicture() compares this value with the
	// picture it keeps.
	SkinName = skinPath;
	settingsChanged();
	loadStyleSheet(QStringLiteral("%1.qss").arg(skinPath));
	update();
	emit changeSkin();
}

bool SkinWindow::eventFilter(QObject* watched, QEvent* event)
{
	return isTitleBarDoubleClick(watched, event, titleBar) || BaseWindow::eventFilter(watched, event);
}

void SkinWindow::paintEvent(QPaintEvent* event)
{
	paintSkinned(*this, event);
}
