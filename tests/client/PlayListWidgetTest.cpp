// The play list's three groups: what fills them, the order of their entries,
// the filter (case-sensitive, anywhere in the link or the shown name) and its
// undoing, the
// clearing of favourites and history, double clicks and the group icons.

#include "client/PlayListWidget.h"
#include "client/ClientFunctions.h"
#include "client/Settings.h"
#include "shared/resources/ClientResources.h"

#include <QAction>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTextDocumentFragment>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

// Drives a PlayListWidget through its filter line, context menu, tree and adders, and compares the
// links held by its three groups with the expected lists. Test links share one size and hash and
// differ only in their name, so a filter on the hash hits them all. History and Favorite are
// global lists that the panel reads when it is built and when it reloads, so tests fill them
// before build() or call reloadLists() afterwards. Recommended links live in the panel itself,
// which remembers them apart from the entries it shows.
QString link(const QString& name)
{
	return "ed2k://|file|" + name + "|1000|0123456789ABCDEF0123456789ABCDEF|/";
}

// Reads the link kept under Qt::UserRole, not the shown text, in the order of the tree. Comparing
// the whole list therefore catches wrong order and repeats as well as missing entries.
QStringList entryLinks(const QTreeWidgetItem* group)
{
	QStringList links;
	for (int i = 0; i < group->childCount(); ++i) {
		links.append(group->child(i)->data(0, Qt::UserRole).toString());
	}
	return links;
}

// A filter text and the links each group shows under it.
struct FilterCase {
	QString text;
	QStringList history;
	QStringList favourites;
	QStringList recommended;
};

void expectFiltered(PlayListWidget& list, const FilterCase& c)
{
	// The groups are read straight after this call, so the filter has to act on the text change
	// itself and not on a later event.
	list.filterLineEdit()->setText(c.text);
	EXPECT_EQ(entryLinks(list.historyGroup()), c.history);
	EXPECT_EQ(entryLinks(list.favoriteGroup()), c.favourites);
	EXPECT_EQ(entryLinks(list.recommendGroup()), c.recommended);
}

QImage iconImage(const QIcon& icon)
{
	// QIcon has no comparison of its own, so icons are compared by the pixels they give at 16 x
	// 16.
	return icon.pixmap(16, 16).toImage();
}

// Gives each test empty global lists and puts the old ones back, so that neither the user's
// settings nor an earlier test decide what a panel shows.
class PlayListWidgetTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		initClientResources();
		savedHistory = History;
		savedFavorite = Favorite;
		History.clear();
		Favorite.clear();
	}
	void TearDown() override
	{
		// The panel is destroyed before the lists are put back, so no living panel sees them
		// change.
		panel.reset();
		History = savedHistory;
		Favorite = savedFavorite;
	}

	// Fill History and Favorite before calling this, as the new panel takes its first entries from
	// them. A second call replaces the panel and destroys the old one, so references and group
	// pointers from the earlier call must not be used any more.
	PlayListWidget& build()
	{
		panel = std::make_unique<PlayListWidget>();
		return *panel;
	}

	std::unique_ptr<PlayListWidget> panel;
	QStringList savedHistory;
	QStringList savedFavorite;
};

TEST_F(PlayListWidgetTest, BuildsThreeExpandedGroupsUnderAFilter)
{
	PlayListWidget& list = build();
	EXPECT_EQ(list.filterLineEdit()->objectName(), "searchListLineEdit");
	EXPECT_EQ(list.treeWidget()->objectName(), "playListTreeWidget");
	EXPECT_EQ(list.contextMenu()->objectName(), "popupMenu");
	EXPECT_TRUE(list.treeWidget()->header()->isHidden());
	EXPECT_EQ(list.treeWidget()->headerItem()->text(0), "名称");
	EXPECT_EQ(list.treeWidget()->contextMenuPolicy(), Qt::CustomContextMenu);

	QTreeWidget* tree = list.treeWidget();
	ASSERT_EQ(tree->topLevelItemCount(), 3);
	EXPECT_EQ(tree->topLevelItem(0), list.recommendGroup());
	EXPECT_EQ(tree->topLevelItem(1), list.favoriteGroup());
	EXPECT_EQ(tree->topLevelItem(2), list.historyGroup());
	EXPECT_EQ(list.recommendGroup()->text(0), "推荐视频");
	EXPECT_EQ(list.favoriteGroup()->text(0), "收藏视频");
	EXPECT_EQ(list.historyGroup()->text(0), "最近播放");

	// An expanded group carries the fold picture and a collapsed one the expand picture.
	const QImage fold = iconImage(QIcon(":/Image/fold.png"));
	for (int i = 0; i < 3; ++i) {
		EXPECT_TRUE(tree->topLevelItem(i)->isExpanded()) << i;
		EXPECT_EQ(iconImage(tree->topLevelItem(i)->icon(0)), fold) << i;
		// Groups hold no link in the place where entries keep theirs.
		EXPECT_TRUE(tree->topLevelItem(i)->data(0, Qt::UserRole).toString().isEmpty());
	}

	// The order counts: the test of the clearing actions triggers them by their index, 0 for
	// favourites and 1 for history.
	const QList<QAction*> actions = list.contextMenu()->actions();
	ASSERT_EQ(actions.size(), 2);
	EXPECT_EQ(actions[0]->text(), "清空收藏列表");
	EXPECT_EQ(actions[1]->text(), "清空播放列表");
}

TEST_F(PlayListWidgetTest, StartsWithTheSettingsListsAndNoRecommendations)
{
	History = QStringList{link("h1.mkv"), link("h2.avi")};
	Favorite = QStringList{link("f1.mp4")};
	PlayListWidget& list = build();

	EXPECT_EQ(entryLinks(list.historyGroup()), History);
	EXPECT_EQ(entryLinks(list.favoriteGroup()), Favorite);
	EXPECT_EQ(list.recommendGroup()->childCount(), 0);
}

TEST_F(PlayListWidgetTest, EntryShowsTheLinksFileName)
{
	PlayListWidget& list = build();
	struct Case {
		QString field; // the link's name field
		QString shown;
	};
	// Decoding is all or nothing. "%FF" is not valid UTF-8, so the name stays as it came, and even
	// its "%20" is not turned into a blank. In "100%.avi" no hex digits follow the percent sign,
	// so it stays too.
	const Case cases[] = {
		{"电影 第1集.rmvb", "电影 第1集.rmvb"},
		{"a<b>bold</b>&amp;.mkv", "a<b>bold</b>&amp;.mkv"},
		{"电影%20黑客帝国.avi", "电影 黑客帝国.avi"},
		{"%3Cb%3Ex%3C%2Fb%3E.avi", "<b>x</b>.avi"},
		{"100%.avi", "100%.avi"},
		{"%FF%20.avi", "%FF%20.avi"},
	};
	using Adder = bool (PlayListWidget::*)(const QString&);
	// The three adders have the same signature, so one loop can run the same names through each of
	// them and look at the group it fills.
	const std::pair<Adder, QTreeWidgetItem*> groups[] = {{&PlayListWidget::addRecommendItem, list.recommendGroup()},
		{&PlayListWidget::addFavoriteItem, list.favoriteGroup()},
		{&PlayListWidget::addHistoryItem, list.historyGroup()}};
	for (const auto& [add, group] : groups) {
		for (const Case& c : cases) {
			ASSERT_TRUE((list.*add)(link(c.field)));
			// Adders append, so the entry just added is the last child.
			const QTreeWidgetItem* entry = group->child(group->childCount() - 1);
			EXPECT_EQ(entry->text(0), c.shown);
			EXPECT_EQ(entry->text(0), ed2kDisplayName(link(c.field)));
			// The link stays as it came.
			EXPECT_EQ(entry->data(0, Qt::UserRole).toString(), link(c.field));
			// Shown as the text it is, markup or not.
			EXPECT_EQ(QTextDocumentFragment::fromHtml(entry->toolTip(0)).toPlainText(), c.shown);
		}
	}
}

TEST_F(PlayListWidgetTest, AddersAppendWithoutDuplicateTest)
{
	PlayListWidget& list = build();
	const QString a = link("a.mkv");
	const QString b = link("b.mkv");
	EXPECT_TRUE(list.addFavoriteItem(a));
	EXPECT_TRUE(list.addFavoriteItem(b));
	EXPECT_TRUE(list.addFavoriteItem(a));
	EXPECT_TRUE(list.addHistoryItem(b));
	EXPECT_TRUE(list.addHistoryItem(b));
	// The second "a" lands at the end as an entry of its own and the first one stays in place.
	EXPECT_EQ(entryLinks(list.favoriteGroup()), (QStringList{a, b, a}));
	EXPECT_EQ(entryLinks(list.historyGroup()), (QStringList{b, b}));
	// The panel does not add to the settings lists; the result tree does.
	EXPECT_TRUE(Favorite.isEmpty());
	// Entries added this way are therefore gone after a reload, unless someone also puts them into
	// the settings lists.
	EXPECT_TRUE(History.isEmpty());
}

TEST_F(PlayListWidgetTest, RecommendedLinksAreRememberedOnceWithoutRegardToCase)
{
	struct Case {
		const char* what;
		QStringList received;
		QStringList shownBeforeReload;
		QStringList remembered;
	};
	const QString a = link("a.mkv");
	const QString upperA = link("A.MKV");
	const QString b = link("b.mkv");
	// Shown and remembered links part ways on repeats: receiving a, b, a shows three entries but
	// remembers two. Links that differ only in case count as the same, and the spelling that came
	// first is kept.
	const Case cases[] = {
		{"distinct", {a, b}, {a, b}, {a, b}},
		{"repeated", {a, b, a}, {a, b, a}, {a, b}},
		{"case only", {a, upperA}, {a, upperA}, {a}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// A new panel for each case, as remembered links would otherwise carry over from the case
		// before.
		PlayListWidget& list = build();
		for (const QString& received : c.received) {
			EXPECT_TRUE(list.addRecommendItem(received));
		}
		EXPECT_EQ(entryLinks(list.recommendGroup()), c.shownBeforeReload);
		EXPECT_EQ(list.recommendedLinks(), c.remembered);

		// The reload fills the group from the remembered links, which is where the repeats drop
		// out: a, b, a becomes a, b.
		list.reloadLists();
		EXPECT_EQ(entryLinks(list.recommendGroup()), c.remembered);
	}
}

TEST_F(PlayListWidgetTest, SetRecommendListReplacesTheShownEntries)
{
	PlayListWidget& list = build();
	const QString a = link("a.mkv");
	const QString b = link("b.mkv");
	list.addRecommendItem(a);
	// Replaces what is shown but only adds to what is remembered. The earlier "a" leaves the tree
	// yet stays in the remembered list, and the doubled "b" joins it once.
	list.setRecommendList({b, b});
	EXPECT_EQ(entryLinks(list.recommendGroup()), (QStringList{b, b}));
	EXPECT_EQ(list.recommendedLinks(), (QStringList{a, b}));
}

TEST_F(PlayListWidgetTest, ReloadShowsTheCurrentSettingsLists)
{
	PlayListWidget& list = build();
	// This entry exists in the tree only. The reload rebuilds the group from History and so must
	// drop it.
	list.addHistoryItem(link("stale.mkv"));
	History = QStringList{link("h1.mkv")};
	Favorite = QStringList{link("f1.mkv"), link("f2.mkv")};
	list.reloadLists();
	EXPECT_EQ(entryLinks(list.historyGroup()), History);
	EXPECT_EQ(entryLinks(list.favoriteGroup()), Favorite);
}

TEST_F(PlayListWidgetTest, FilterMatchesAnywhereInTheLinkWithCase)
{
	History = QStringList{link("Alpha.mkv"), link("beta.avi"), link("alphabet.mp4")};
	Favorite = QStringList{link("Gamma alpha.mkv"), link("delta.rmvb")};
	const QStringList recommended = {link("ALPHA.mkv"), link("alpha.wmv")};

	// "alpha" finds "alphabet.mp4" but not "Alpha.mkv", as case counts. The hash is written in
	// capitals in each link, so its capital form matches everything and its small form nothing.
	const FilterCase cases[] = {
		{"alpha", {History[2]}, {Favorite[0]}, {recommended[1]}},
		{"Alpha", {History[0]}, {}, {}},
		{".mkv", {History[0]}, {Favorite[0]}, {recommended[0]}},
		// The whole link is searched, not only the name.
		{"ed2k://|file|", History, Favorite, recommended},
		{"0123456789ABCDEF", History, Favorite, recommended},
		{"0123456789abcdef", {}, {}, {}},
		{"nothing", {}, {}, {}},
	};
	PlayListWidget& list = build();
	// Recommended links are not in the settings, so they can only be handed over once the panel
	// exists.
	list.setRecommendList(recommended);
	// One panel runs through the cases without clearing the filter in between. Each new text must
	// therefore search the full lists and not the last result: "Alpha" has to find the entry that
	// "alpha" had just hidden.
	for (const FilterCase& c : cases) {
		SCOPED_TRACE(c.text.toStdString());
		expectFiltered(list, c);
		// Filtering leaves the lists alone.
		EXPECT_EQ(History.size(), 3);
		EXPECT_EQ(Favorite.size(), 2);
		EXPECT_EQ(list.recommendedLinks(), recommended);
	}
}

// The user types what the list shows: a name whose link holds escapes is
// found by its decoded form as well as by the link's own text.
TEST_F(PlayListWidgetTest, FilterFindsEntriesByTheNameTheyShow)
{
	// Three spellings of one name: an escaped blank, a plain blank and an underscore. The first
	// two look the same in the list and the third does not.
	History = QStringList{link("Quietude%20720p.mkv"), link("Quietude 720p.avi"), link("Quietude_720p.mp4")};
	// "夜曲" escaped as UTF-8, and unescaped.
	Favorite = QStringList{link("%E5%A4%9C%E6%9B%B2.mkv"), link("夜曲 live.avi")};
	const QStringList recommended = {link("Other%20Quietude%20720p.wmv"), link("100%25%20done.avi"), link("50%ZZ.avi")};

	// An entry matches when the text is found in its link or in its shown name.
	// "100%25%20done.avi" is shown as "100% done.avi", so "100% done" finds it although the link
	// never contains that text. "%e5%a4%9c" finds nothing, because the link has capital digits and
	// the shown name has no escapes.
	const FilterCase cases[] = {
		// Escaped spaces: the shown name and the link's text both find it.
		{"Quietude 720p", {History[0], History[1]}, {}, {recommended[0]}},
		{"Quietude%20720p", {History[0]}, {}, {recommended[0]}},
		// UTF-8 escapes, and the escape's own text.
		{"夜曲", {}, Favorite, {}},
		{"%E5%A4%9C", {}, {Favorite[0]}, {}},
		{"%e5%a4%9c", {}, {}, {}},
		// An escaped percent sign shows as one; an undecodable "%" stays.
		{"100% done", {}, {}, {recommended[1]}},
		{"%ZZ", {}, {}, {recommended[2]}},
		// Case still counts in the shown name.
		{"quietude 720p", {}, {}, {}},
		{"Quietude_720p", {History[2]}, {}, {}},
	};
	PlayListWidget& list = build();
	list.setRecommendList(recommended);
	for (const FilterCase& c : cases) {
		SCOPED_TRACE(c.text.toStdString());
		expectFiltered(list, c);
	}
}

TEST_F(PlayListWidgetTest, ClearingTheFilterRestoresEveryEntry)
{
	History = QStringList{link("one.mkv"), link("two.mkv")};
	Favorite = QStringList{link("three.mkv")};
	PlayListWidget& list = build();
	// Two equal entries are shown at this point; the filter is what reduces them to one.
	list.setRecommendList({link("four.mkv"), link("four.mkv")});

	list.filterLineEdit()->setText("two");
	// Makes sure that the filter really removed something, as the restoring below would otherwise
	// prove nothing.
	ASSERT_EQ(list.favoriteGroup()->childCount(), 0);
	list.filterLineEdit()->clear();
	EXPECT_EQ(entryLinks(list.historyGroup()), History);
	EXPECT_EQ(entryLinks(list.favoriteGroup()), Favorite);
	// A repeated hot link shows once after the filter's reload.
	EXPECT_EQ(entryLinks(list.recommendGroup()), QStringList{link("four.mkv")});
}

TEST_F(PlayListWidgetTest, FilterExpandsGroupsAndClearingKeepsTheirState)
{
	History = QStringList{link("one.mkv")};
	PlayListWidget& list = build();
	// The groups are collapsed by hand first, so that finding them open later can only be the work
	// of the filter.
	list.historyGroup()->setExpanded(false);
	list.favoriteGroup()->setExpanded(false);

	list.filterLineEdit()->setText("one");
	// Groups without a match open too: nothing was put into the recommended and favourite groups
	// here.
	EXPECT_TRUE(list.recommendGroup()->isExpanded());
	EXPECT_TRUE(list.favoriteGroup()->isExpanded());
	EXPECT_TRUE(list.historyGroup()->isExpanded());

	// Collapsed again while the filter is on. Clearing must neither reopen this group nor close
	// the favourites that the filter opened.
	list.historyGroup()->setExpanded(false);
	list.filterLineEdit()->clear();
	EXPECT_FALSE(list.historyGroup()->isExpanded());
	EXPECT_TRUE(list.favoriteGroup()->isExpanded());
	EXPECT_EQ(entryLinks(list.historyGroup()), History);
}

TEST_F(PlayListWidgetTest, ClearingEmptiesListAndGroup)
{
	// Pointers to the global lists and to the group getters let both clearing actions share one
	// body, which also checks that the other list and group are left alone.
	struct Case {
		const char* what;
		int action; // index in the context menu
		QStringList* cleared;
		QStringList* kept;
		QTreeWidgetItem* (PlayListWidget::*clearedGroup)() const;
		QTreeWidgetItem* (PlayListWidget::*keptGroup)() const;
	};
	const Case cases[] = {
		{"favourites", 0, &Favorite, &History, &PlayListWidget::favoriteGroup,
		 &PlayListWidget::historyGroup},
		{"history", 1, &History, &Favorite, &PlayListWidget::historyGroup,
		 &PlayListWidget::favoriteGroup},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// Both lists are filled anew in each round, as the round before emptied one of them.
		History = QStringList{link("h.mkv")};
		Favorite = QStringList{link("f.mkv")};
		PlayListWidget& list = build();
		// Triggering the action runs what a click in the menu would, without opening the menu.
		list.contextMenu()->actions()[c.action]->trigger();
		EXPECT_TRUE(c.cleared->isEmpty());
		EXPECT_EQ(c.kept->size(), 1);
		EXPECT_EQ(((list).*(c.clearedGroup))()->childCount(), 0);
		EXPECT_EQ(((list).*(c.keptGroup))()->childCount(), 1);
	}
}

TEST_F(PlayListWidgetTest, FavouritesClearedUnderAFilterStayCleared)
{
	Favorite = QStringList{link("keep.mkv"), link("other.mkv")};
	PlayListWidget& list = build();
	list.filterLineEdit()->setText("keep");
	ASSERT_EQ(list.favoriteGroup()->childCount(), 1);

	// The filter hides "other.mkv", but clearing must remove it as well.
	list.deleteFavoriteItem();
	EXPECT_EQ(list.favoriteGroup()->childCount(), 0);
	EXPECT_TRUE(Favorite.isEmpty());
	// Clearing the filter refills the groups from the settings, so a favourite left behind in the
	// list would turn up again here.
	list.filterLineEdit()->clear();
	EXPECT_EQ(list.favoriteGroup()->childCount(), 0);
}

TEST_F(PlayListWidgetTest, DoubleClickPlaysEntriesButNotGroups)
{
	History = QStringList{link("seen.mkv")};
	PlayListWidget& list = build();
	list.addRecommendItem(link("hot.mp4"));
	QSignalSpy plays(&list, &PlayListWidget::playRequested);

	// The slot must also cope with a null item, not only with a group.
	list.on_playListTreeWidget_itemDoubleClicked(list.recommendGroup(), 0);
	list.on_playListTreeWidget_itemDoubleClicked(nullptr, 0);
	EXPECT_EQ(plays.count(), 0);

	// This goes through the tree's own signal and so proves the connection, while the other calls
	// reach the slot directly.
	emit list.treeWidget()->itemDoubleClicked(list.recommendGroup()->child(0), 0);
	ASSERT_EQ(plays.count(), 1);
	// The signal carries the shown name first and the full link second.
	EXPECT_EQ(plays[0][0].toString(), "hot.mp4");
	EXPECT_EQ(plays[0][1].toString(), link("hot.mp4"));

	list.on_playListTreeWidget_itemDoubleClicked(list.historyGroup()->child(0), 0);
	ASSERT_EQ(plays.count(), 2);
	EXPECT_EQ(plays[1][1].toString(), link("seen.mkv"));
	// Playing from here leaves the history as it was.
	EXPECT_EQ(History, QStringList{link("seen.mkv")});
}

TEST_F(PlayListWidgetTest, GroupIconFollowsItsState)
{
	History = QStringList{link("one.mkv")};
	PlayListWidget& list = build();
	const QImage fold = iconImage(QIcon(":/Image/fold.png"));
	const QImage expand = iconImage(QIcon(":/Image/expand.png"));
	// Two pictures that failed to load would compare equal, and the checks below could then pass
	// without showing anything.
	ASSERT_NE(fold, expand);

	QTreeWidgetItem* group = list.historyGroup();
	group->setExpanded(false);
	EXPECT_EQ(iconImage(group->icon(0)), expand);
	group->setExpanded(true);
	EXPECT_EQ(iconImage(group->icon(0)), fold);

	// Entries keep no icon whatever the slot is told.
	QTreeWidgetItem* entry = group->child(0);
	// The slot is called by hand with an entry, which must not get the icon meant for groups.
	list.on_playListExpanded(entry);
	EXPECT_TRUE(entry->icon(0).isNull());
}

TEST_F(PlayListWidgetTest, ContextMenuOpensAtTheClickedPlace)
{
	PlayListWidget& list = build();
	list.resize(220, 400);
	list.show();
	const QPoint pos(30, 300); // below every entry
	list.customContextMenuRequested(pos);
	EXPECT_TRUE(list.contextMenu()->isVisible());
	// The clicked point counts from the tree's viewport, so that is the widget which turns it into
	// a screen position.
	EXPECT_EQ(list.contextMenu()->pos(), list.treeWidget()->viewport()->mapToGlobal(pos));
	// An open popup grabs mouse and keyboard, so it is closed before the test ends.
	list.contextMenu()->hide();
}

} // namespace
