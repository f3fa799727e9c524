#ifndef CLIENT_RESULTTABWIDGET_H
#define CLIENT_RESULTTABWIDGET_H

// ResultTabWidget: the main window's tab area of search results, one
// closable tab per keyword holding that search's ResultTreeWidget. It holds
// the result filter the main window sets and hands it to whichever tab is
// current; closing a tab deletes its tree, which stops the search. GUI
// thread only.

#include <QString>
#include <QStringList>
#include <QTabWidget>

#include <cstdint>
#include <functional>

class ResultTreeWidget;
struct KadResult;

class ResultTabWidget : public QTabWidget {
	Q_OBJECT
public:
	explicit ResultTabWidget(QWidget* parent = nullptr);

	// The keyword of every open tab, in the order the tabs were opened.
	const QStringList& keywords() const { return m_keywords; }
	const QStringList& categories() const { return m_categories; }
	const QString& filterText() const { return m_filterText; }

	// Opens a tab for the keyword (its tree starts the search) and makes it
	// current. The caller refuses a keyword that already has a tab.
	void addSearch(const QString& keyword);
	// Stores the filter and applies it to the current tab; nothing when both
	// equal the stored ones.
	void setFilter(const QString& filterText, const QStringList& categories);
	// Hands a copy of the result to the tree of every tab whose search has
	// this id; a tab whose search was refused takes none. False when no tab
	// took it (its tab was closed): the result is dropped.
	bool dispatchResult(uint32_t searchId, const KadResult& result);
	// Tells the tree of every tab whose search has this id that the search
	// has ended.
	void dispatchSearchEnded(uint32_t searchId);
	// Tells the same trees how many answer entries a budget left out.
	void dispatchSearchLeftOut(uint32_t searchId, uint64_t leftOut);
	// Takes the result with this hash and size out of the same trees.
	void dispatchResultRemoved(uint32_t searchId, const QString& hash, uint64_t fileSize);

public slots:
	void updateTabTitle(QString title, QWidget* widget);
	void on_resultTabWidget_currentChanged(int index);
	void on_resultTabWidget_tabCloseRequested(int index);

private:
	// Runs the action on the tree of every tab whose search has this id; false
	// when there is none.
	bool forEachTreeOf(uint32_t searchId, const std::function<void(ResultTreeWidget&)>& action);
	QStringList m_keywords;
	QStringList m_categories;
	QString m_filterText;
};

#endif
