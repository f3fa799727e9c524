#ifndef CLIENT_PLAYLISTWIDGET_H
#define CLIENT_PLAYLISTWIDGET_H

// PlayListWidget: the side panel listing links the user can play again, in
// three groups: recommended (the service's hot links), favourites (the
// process-wide Favorite list) and recently played (History). A line edit
// above filters all three, keeping the entries whose link or shown name
// holds its text; the context menu clears favourites or history.
//
// The panel shows and clears the lists; the result tree adds to them. It
// does not open playback windows itself: a double click on an entry emits
// playRequested, which the main window turns into a playback window.
// GUI thread only.

#include <QFrame>
#include <QString>
#include <QStringList>

class QLineEdit;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

class PlayListWidget : public QFrame {
	Q_OBJECT
public:
	explicit PlayListWidget(QWidget* parent = nullptr);

	// Each appends an entry (text: ed2kDisplayName of the link, user role: the
	// link) to the end of its group; false only when the group is missing.
	// addRecommendItem also remembers the link once (letter case ignored);
	// the other two make no duplicate test.
	bool addRecommendItem(const QString& link);
	bool addFavoriteItem(const QString& link);
	bool addHistoryItem(const QString& link);

	// Empties the recommended group, then adds every link in order.
	void setRecommendList(const QStringList& links);
	// Rebuilds all three groups from History, Favorite and the remembered
	// recommended links.
	void reloadLists();

	QTreeWidget* treeWidget() const { return playListTreeWidget; }
	QLineEdit* filterLineEdit() const { return searchListLineEdit; }
	QMenu* contextMenu() const { return popupMenu; }
	QTreeWidgetItem* recommendGroup() const { return recommendItem; }
	QTreeWidgetItem* favoriteGroup() const { return favoriteItem; }
	QTreeWidgetItem* historyGroup() const { return historyItem; }
	const QStringList& recommendedLinks() const { return recommendLinks; }

signals:
	// An entry was double-clicked: play link in a new playback window titled
	// title. Neither asks nor touches the History list.
	void playRequested(const QString& title, const QString& link);

public slots:
	void customContextMenuRequested(const QPoint& pos);
	void deleteFavoriteItem();
	void deleteHistoryItem();
	void on_playListTreeWidget_itemDoubleClicked(QTreeWidgetItem* item, int column);
	void on_playListExpanded(QTreeWidgetItem* item);
	void on_searchListLineEdit_textChanged(const QString& text);

private:
	QMenu* popupMenu = nullptr;
	QLineEdit* searchListLineEdit = nullptr;
	QTreeWidget* playListTreeWidget = nullptr;
	QTreeWidgetItem* recommendItem = nullptr;
	QTreeWidgetItem* favoriteItem = nullptr;
	QTreeWidgetItem* historyItem = nullptr;
	QStringList recommendLinks;
};

#endif
