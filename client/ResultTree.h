#ifndef CLIENT_RESULTTREE_H
#define CLIENT_RESULTTREE_H

// ResultTreeWidget: the result list of one keyword search, one per result
// tab. Building it starts the Kad search (kadFacade().Search) and keeps the
// id; destroying it stops the search. The main window hands it each result
// of its search (insertResult) and takes out those the engine no longer
// keeps (removeResult); the tree numbers and keeps every result and shows a
// row for those that pass the name and category filters. Rows are
// played, favoured, reported, copied, downloaded or exported from the
// context menu, the row buttons and a double click. GUI thread only.

#include "KadResult.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <functional>

class LoadingWidget;
class RowButtonDelegate;
class QLabel;
class QMenu;
class QUrl;
class QByteArray;

// A row; columns 0, 2 and 4 sort by their user-role number, the others by
// lower-cased text. The list keeps its rows in the order the header shows.
class ResultTreeWidgetItem : public QTreeWidgetItem {
public:
	using QTreeWidgetItem::QTreeWidgetItem;
	bool operator<(const QTreeWidgetItem& other) const override;
};

// Paints items without the focus frame.
class NoFocusDelegate : public QStyledItemDelegate {
	Q_OBJECT
public:
	using QStyledItemDelegate::QStyledItemDelegate;
	void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class ResultTreeWidget : public QTreeWidget {
	Q_OBJECT
public:
	// Opens a playback window for one link with its title; the main window
	// installs it (the playback window is its affair). None installed: a
	// played link still goes into the History list and the play list.
	using PlayHandler = std::function<void(const QString& title, const QString& link)>;
	static void setPlayHandler(PlayHandler handler);
	// Asks for the export file (parent, caption, start name, filter) and
	// returns it, empty on cancel; the standard save-file dialog unless
	// tests install another.
	using SaveFileNameProvider = std::function<QString(QWidget* parent, const QString& caption,
		const QString& startName, const QString& filter)>;
	static void setSaveFileNameProvider(SaveFileNameProvider provider);
	// Receives each queued report (type, text). Empty (the default): the
	// main window's slot showFeedbackWindow(int, QString), called by name.
	using FeedbackHandler = std::function<void(int type, const QString& text)>;
	static void setFeedbackHandler(FeedbackHandler handler);

	ResultTreeWidget(const QString& keyword, QWidget* parent = nullptr);
	~ResultTreeWidget() override;

	int searchId() const { return m_searchId; }
	const QString& keyword() const { return m_keyword; }
	const QList<KadResult>& results() const { return m_results; }
	const QString& filterText() const { return m_filterText; }
	const QStringList& categories() const { return m_categories; }
	// True while the spinner runs: the search was accepted and no result
	// has arrived yet.
	bool isLoading() const;
	// The notice shown in place of the spinner when the engine refused the
	// search; null otherwise.
	QLabel* refusedNotice() const { return m_refusedNotice; }
	// The line shown over the list when the search ended without a result;
	// null otherwise.
	QLabel* endedNotice() const { return m_endedNotice; }
	// The line below the list telling how many answer entries the engine's
	// budgets left out; null while none was.
	QLabel* leftOutNotice() const { return m_leftOutNotice; }
	QMenu* popupMenu() const { return m_popupMenu; }
	// Draws every row's play and download buttons and takes their clicks.
	RowButtonDelegate* rowButtons() const { return m_rowButtons; }

	// Stores the filter and rebuilds the rows, unless both equal the ones held.
	void setFilter(const QString& filterText, const QStringList& categories);

signals:
	void updateTabTitle(QString title, QWidget* widget);

public slots:
	void insertResult(KadResult& result);
	// The engine no longer keeps the result with this hash and size: it and
	// its row go, and a later result of the same file is a new one.
	void removeResult(const QString& hash, quint64 size);
	// The engine's search has ended: the spinner stops, and a list that got
	// no result says so.
	void searchEnded();
	// leftOut answer entries of the search so far were left out for a
	// budget, results taken out by removeResult among them: a line of its
	// own below the list says how many.
	void searchLeftOut(quint64 leftOut);
	void customContextMenuRequested(QPoint pos);
	void itemDoubleClicked(QTreeWidgetItem* item, int column);
	void playerCurrentItem();
	void favoriteCurrentItem();
	void feedbackCurrentItem();
	void copySelectedEd2kItem();
	void saveSelectedEd2kItem();
	void downloadSelectedItem();
	void playLink(QStringList links);
	void downloadLink(QStringList links);
	void loadFinish(QUrl& url, QByteArray& content);

protected:
	// The list's own layout, and room below the rows for the left-out line.
	void updateGeometries() override;

private:
	bool passesFilter(const KadResult& result) const;
	// A row for the result, filled and not yet in the list.
	static QTreeWidgetItem* makeRow(const KadResult& result);
	void rebuildRows();
	// Where a new row goes in the current sort column and order.
	int sortedRow(const QTreeWidgetItem& item) const;
	// The stored result a cell's row shows.
	const KadResult* resultOf(const QModelIndex& cell) const;
	void buildPopupMenu();
	void showRefusedNotice();
	// Stops and hides the spinner and lays a one-line text over the list.
	QLabel* showNotice(const QString& text, const QString& objectName);
	// Links of the selected rows, or of every row, in the order shown.
	QStringList selectedLinks() const;
	QStringList shownLinks() const;

	int m_resultCounter = 0;
	int m_searchId = 0;
	QString m_keyword;
	LoadingWidget* m_loadingWidget = nullptr; // child of the tree
	QMenu* m_popupMenu = nullptr;             // child of the tree
	QLabel* m_refusedNotice = nullptr;        // child of the tree
	QLabel* m_endedNotice = nullptr;          // child of the tree
	QLabel* m_leftOutNotice = nullptr;        // child of the tree
	RowButtonDelegate* m_rowButtons = nullptr; // child of the tree
	QList<KadResult> m_results;
	QStringList m_categories;
	QString m_filterText;
};

#endif
