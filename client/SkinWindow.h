#ifndef CLIENT_SKINWINDOW_H
#define CLIENT_SKINWINDOW_H

// SkinWindow: the skin chooser (object name "skinWindow", 620 x 445, not
// resizable). The 15 built-in skins ":/Skin/0" to ":/Skin/14", named
// "皮肤1" to "皮肤15", are shown eight to a page on two rows of four
// thumbnails (ChangeSkinWidget.h); one numbered button per page turns the
// pages. Choosing a skin applies it at once: SkinName (Settings.h) becomes
// its path, the application style sheet becomes the common sheet plus the
// skin's (loadStyleSheet, ClientFunctions.h), and changeSkin is emitted so
// the main window repaints its background. The main window creates it once
// and shows it again on every request. GUI thread only.

#include "BaseWindow.h"

#include <QList>
#include <QString>
#include <QStringList>

class ChangeSkinWidget;
class Content;
class QEvent;
class QPaintEvent;
class StatusBar;
class TitleBar;

class SkinWindow : public BaseWindow {
	Q_OBJECT

public:
	explicit SkinWindow(QWidget* parent = nullptr);
	~SkinWindow() override;

	int pageCount() const { return m_pageCount; }
	int lastPageSize() const { return m_lastPageSize; }
	// 1-based.
	int currentPage() const { return m_currentPage; }
	// The eight thumbnails, in page order (row by row).
	const QList<ChangeSkinWidget*>& thumbnails() const { return m_thumbnails; }

signals:
	void changeSkin();

public slots:
	// Turns to a page: "首页" the first, "上一页" the one before, "下一页"
	// the one after, "末页" the last, otherwise the page of that decimal
	// number; a page that does not exist leaves the current one. Then the
	// thumbnails show the current page's skins.
	void showSkin(QString page);
	// Applies the skin at `skinPath` (a resource path without extension).
	void useSkin(QString skinPath);

protected:
	// Eats double-clicks on the title bar (no maximising).
	bool eventFilter(QObject* watched, QEvent* event) override;
	void paintEvent(QPaintEvent* event) override;

private:
	TitleBar* titleBar;
	Content* content;
	StatusBar* statusBar;
	int m_pageCount = 0;
	int m_lastPageSize = 0;
	int m_currentPage = 1;
	QStringList m_skinPaths;
	QStringList m_skinNames;
	QList<ChangeSkinWidget*> m_thumbnails;
};

#endif
