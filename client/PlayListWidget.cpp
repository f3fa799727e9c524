/*
 * Shows three groups of links in a tree and rebuilds their rows from string lists whenever the
 * filter or the lists change. History and Favorite are shared globals, while the recommended links
 * are remembered in recommendLinks. Filtering replaces rows only and leaves the lists whole, so
 * emptying the filter brings everything back through reloadLists. Each entry row carries its link
 * in the user role, which a double click reads back and emits.
 */
#include "PlayListWidget.h"

#include "ClientFunctions.h"
#include "Settings.h"
#include "SettingsWriter.h"

#include <QAction>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString ExpandIcon = QStringLiteral(":/Image/expand.png");
const QString FoldIcon = QStringLiteral(":/Image/fold.png");

// Tool tips take text that looks like markup as rich text; file names come
// from the network and must show as they are.
QString plainToolTip(const QString& text)
{
	// The paragraph tag makes Qt take the tip as rich text, so the escaped characters show as
	// typed; the pre style keeps runs of spaces and stops wrapping.
	return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

void clearGroup(QTreeWidgetItem* group)
{
	if (group) {
		// takeChildren detaches the rows before they are deleted; the group row itself stays, with
		// its icon and expansion.
		qDeleteAll(group->takeChildren());
	}
}

bool appendEntry(QTreeWidgetItem* group, const QString& link)
{
	if (!group) {
		return false;
	}
	const QString name = ed2kDisplayName(link);
	auto* entry = new QTreeWidgetItem(group);
	entry->setText(0, name);
	entry->setToolTip(0, plainToolTip(name));
	// The row shows only the name, so the link has to travel with it for the double click.
	entry->setData(0, Qt::UserRole, link);
	return true;
}

// The links whose text or shown name holds the text, case-sensitively: the
// name is what the user reads, the link what the list has always matched.
QStringList matchingLinks(const QStringList& links, const QString& text)
{
	QStringList matching;
	for (const QString& link : links) {
		if (link.contains(text, Qt::CaseSensitive) || ed2kDisplayName(link).contains(text, Qt::CaseSensitive)) {
			matching.append(link);
		}
	}
	return matching;
}

} // namespace

PlayListWidget::PlayListWidget(QWidget* parent)
	: QFrame(parent)
{
	searchListLineEdit = new QLineEdit(this);
	searchListLineEdit->setObjectName(QStringLiteral("searchListLineEdit"));
	searchListLineEdit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
	connect(searchListLineEdit, &QLineEdit::textChanged, this,
	        &PlayListWidget::on_searchListLineEdit_textChanged);

	playListTreeWidget = new QTreeWidget(this);
	playListTreeWidget->setObjectName(QStringLiteral("playListTreeWidget"));
	playListTreeWidget->setCursor(Qt::ArrowCursor);
	playListTreeWidget->setColumnCount(1);
	playListTreeWidget->setHeaderLabels(QStringList{QStringLiteral("名称")});
	playListTreeWidget->header()->hide();
	playListTreeWidget->setRootIsDecorated(false);
	playListTreeWidget->setUniformRowHeights(true);
	playListTreeWidget->viewport()->setFocusPolicy(Qt::NoFocus);
	playListTreeWidget->setFrameShape(QFrame::NoFrame);
	playListTreeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
	connect(playListTreeWidget, &QTreeWidget::itemDoubleClicked, this,
	        &PlayListWidget::on_playListTreeWidget_itemDoubleClicked);
	connect(playListTreeWidget, &QTreeWidget::customContextMenuRequested, this,
	        &PlayListWidget::customContextMenuRequested);
	connect(playListTreeWidget, &QTreeWidget::itemExpanded, this,
	        &PlayListWidget::on_playListExpanded);
	// Both signals share one slot, which reads the new state from the item itself.
	connect(playListTreeWidget, &QTreeWidget::itemCollapsed, this,
	        &PlayListWidget::on_playListExpanded);

	// Addresses of the member pointers, so the loop below can fill them. The order here is the
	// order on screen and must match groupTexts.
	QTreeWidgetItem** groups[] = {&recommendItem, &favoriteItem, &historyItem};
	const QString groupTexts[] = {QStringLiteral("推荐视频"), QStringLiteral("收藏视频"),
	                              QStringLiteral("最近播放")};
	for (int i = 0; i < 3; ++i) {
		auto* group = new QTreeWidgetItem(playListTreeWidget, QStringList{groupTexts[i]});
		group->setIcon(0, QIcon(ExpandIcon));
		*groups[i] = group;
	}
	// The expansion signals are connected by now, so on_playListExpanded can switch the icons from
	// the ones set above.
	for (QTreeWidgetItem** group : groups) {
		(*group)->setExpanded(true);
	}

	auto* layout = new QVBoxLayout(this);
	layout->setSpacing(0);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(searchListLineEdit);
	layout->addWidget(playListTreeWidget);

	popupMenu = new QMenu(this);
	popupMenu->setObjectName(QStringLiteral("popupMenu"));
	connect(popupMenu->addAction(QStringLiteral("清空收藏列表")), &QAction::triggered, this,
	        &PlayListWidget::deleteFavoriteItem);
	connect(popupMenu->addAction(QStringLiteral("清空播放列表")), &QAction::triggered, this,
	        &PlayListWidget::deleteHistoryItem);

	// Must come after the groups are created, since appendEntry adds nothing to a null group.
	reloadLists();
}

bool PlayListWidget::addRecommendItem(const QString& link)
{
	if (!appendEntry(recommendItem, link)) {
		return false;
	}
	// A link added twice gets two rows but is remembered once, so reloadLists later shows it once.
	// Links that differ only in letter case count as the same here.
	if (!recommendLinks.contains(link, Qt::CaseInsensitive)) {
		recommendLinks.append(link);
	}
	return true;
}

bool PlayListWidget::addFavoriteItem(const QString& link)
{
	return appendEntry(favoriteItem, link);
}

bool PlayListWidget::addHistoryItem(const QString& link)
{
	return appendEntry(historyItem, link);
}

void PlayListWidget::setRecommendList(const QStringList& links)
{
	clearGroup(recommendItem);
	for (const QString& link : links) {
		addRecommendItem(link);
	}
}

void PlayListWidget::reloadLists()
{
	clearGroup(historyItem);
	for (const QString& link : History) {
		addHistoryItem(link);
	}
	clearGroup(favoriteItem);
	for (const QString& link : Favorite) {
		addFavoriteItem(link);
	}
	// A copy: adding goes through the list being read.
	const QStringList links = recommendLinks;
	setRecommendList(links);
}

void PlayListWidget::customContextMenuRequested(const QPoint& pos)
{
	// The position is relative to the viewport, not to the tree widget, so the viewport has to map
	// it.
	popupMenu->popup(playListTreeWidget->viewport()->mapToGlobal(pos));
}

void PlayListWidget::deleteFavoriteItem()
{
	// The list is emptied before settingsChanged() is called, so anything that call reads from it
	// is already empty. Only this group's rows go; the others keep their filtered state.
	Favorite.clear();
	settingsChanged();
	clearGroup(favoriteItem);
}

void PlayListWidget::deleteHistoryItem()
{
	History.clear();
	settingsChanged();
	clearGroup(historyItem);
}

void PlayListWidget::on_playListTreeWidget_itemDoubleClicked(QTreeWidgetItem* item, int)
{
	if (!item) {
		return;
	}
	const QString link = item->data(0, Qt::UserRole).toString();
	// Group rows carry no link, so double-clicking one emits nothing.
	if (link.isEmpty()) {
		return;
	}
	emit playRequested(item->text(0), link);
}

void PlayListWidget::on_playListExpanded(QTreeWidgetItem* item)
{
	// Only the top-level group rows have a fold icon.
	if (!item || item->parent()) {
		return;
	}
	item->setIcon(0, QIcon(item->isExpanded() ? FoldIcon : ExpandIcon));
}

void PlayListWidget::on_searchListLineEdit_textChanged(const QString& text)
{
	// An empty filter restores the full lists.
	if (text.isEmpty()) {
		reloadLists();
		return;
	}
	// The matches are gathered into a list of their own, so History itself is only read.
	const QStringList history = matchingLinks(History, text);
	clearGroup(historyItem);
	for (const QString& link : history) {
		addHistoryItem(link);
	}
	const QStringList favorites = matchingLinks(Favorite, text);
	clearGroup(favoriteItem);
	for (const QString& link : favorites) {
		addFavoriteItem(link);
	}
	// Every match is already in recommendLinks, so adding the rows back through addRecommendItem
	// does not make that list grow.
	const QStringList recommended = matchingLinks(recommendLinks, text);
	clearGroup(recommendItem);
	for (const QString& link : recommended) {
		addRecommendItem(link);
	}
	for (QTreeWidgetItem* group : {recommendItem, favoriteItem, historyItem}) {
		// Opens groups the user had folded, so that no match stays hidden.
		group->setExpanded(true);
	}
}
