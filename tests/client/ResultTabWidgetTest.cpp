// The result tabs: one tab per keyword whose tree starts its search, the
// keyword list that refuses duplicates, titles, closing (which stops the
// search), results routed by search id, and the filter handed to whichever
// tab is current.

#include "ResultTestFakes.h"

#include "client/ClientFunctions.h"
#include "client/ResultTabWidget.h"

#include <QLabel>

#include <memory>

namespace {

// Puts one tab widget on top of the recording fakes. Tests drive it through addSearch and
// dispatchResult, then read the outcome from the tabs, from their trees and from the calls noted
// in kad.
class ResultTabWidgetTest : public ResultWidgetFixture {
protected:
	// Null when the index has no page or the page is not a result tree, so a test that is unsure
	// of the page asserts on the pointer before it follows it.
	ResultTreeWidget* tree(int index) const { return qobject_cast<ResultTreeWidget*>(tabs->widget(index)); }

	// Created together with the fixture, before SetUp registers the fake facade, and destroyed
	// after TearDown has removed it. Searches therefore belong in the test body.
	std::unique_ptr<ResultTabWidget> tabs = std::make_unique<ResultTabWidget>();
};

TEST_F(ResultTabWidgetTest, EachSearchOpensACurrentTabTitledWithItsKeyword)
{
	tabs->addSearch(QStringLiteral("alpha"));
	tabs->addSearch(QStringLiteral("beta"));
	ASSERT_EQ(tabs->count(), 2);
	EXPECT_TRUE(tabs->tabsClosable());
	EXPECT_EQ(tabs->currentIndex(), 1);
	EXPECT_EQ(tabs->tabText(0), QStringLiteral("alpha"));
	EXPECT_EQ(tabs->tabText(1), QStringLiteral("beta"));
	EXPECT_EQ(tabs->keywords(), (QStringList{"alpha", "beta"}));
	// Both keywords reached the facade in tab order, which shows that opening the tab is enough to
	// start the search.
	EXPECT_EQ(kad.searches, (std::vector<std::string>{"alpha", "beta"}));
	ASSERT_NE(tree(1), nullptr);
	EXPECT_EQ(tree(1)->keyword(), QStringLiteral("beta"));
}

TEST_F(ResultTabWidgetTest, ResultsGoOnlyToTheTabOfTheirSearch)
{
	// Ids 7 and 8 differ from the tab indexes 0 and 1, so a result routed by index instead of by
	// search id would miss its tab.
	kad.nextId = 7;
	tabs->addSearch(QStringLiteral("alpha")); // id 7
	tabs->addSearch(QStringLiteral("beta"));  // id 8
	KadResult result = makeResult(QStringLiteral("a.avi"), 1, 1, CategoryVideo);

	EXPECT_TRUE(tabs->dispatchResult(8, result));
	EXPECT_TRUE(tabs->dispatchResult(8, result));
	EXPECT_TRUE(tabs->dispatchResult(7, result));
	// Id 9 would be the next one handed out; no tab holds it yet, so the result is turned down.
	EXPECT_FALSE(tabs->dispatchResult(9, result));
	EXPECT_EQ(tree(0)->results().size(), 1);
	EXPECT_EQ(tree(1)->results().size(), 2);
	EXPECT_EQ(result.number, 0) << "each tree numbers its own copy";
	EXPECT_EQ(tabs->tabText(0), QStringLiteral("alpha [1]"));
	EXPECT_EQ(tabs->tabText(1), QStringLiteral("beta [2]"));

	// A closed tab's results are dropped.
	tabs->on_resultTabWidget_tabCloseRequested(1);
	EXPECT_FALSE(tabs->dispatchResult(8, result));
}

TEST_F(ResultTabWidgetTest, RefusedSearchTakesNoResultsAndShowsItsNotice)
{
	kad.refuse = true;
	tabs->addSearch(QStringLiteral("alpha"));
	ASSERT_NE(tree(0), nullptr);
	EXPECT_EQ(tree(0)->searchId(), -1);
	EXPECT_NE(tree(0)->refusedNotice(), nullptr);
	EXPECT_FALSE(tree(0)->isLoading());
	// A refused tree holds -1 as its id, and -1 cast to the unsigned id type is 4294967295.
	// Comparing the two after a plain conversion would match, so this checks that a refused tab is
	// not found that way.
	EXPECT_FALSE(tabs->dispatchResult(uint32_t(-1), makeResult(QStringLiteral("a.avi"))));
	EXPECT_TRUE(tree(0)->results().isEmpty());
}

TEST_F(ResultTabWidgetTest, ClosingATabStopsItsSearchAndFreesItsKeyword)
{
	kad.nextId = 3;
	tabs->addSearch(QStringLiteral("alpha")); // id 3
	tabs->addSearch(QStringLiteral("beta"));  // id 4
	// Beta is current here, so alpha does not get this filter until closing beta makes alpha the
	// current tab.
	tabs->setFilter(QStringLiteral("x"), {});
	tabs->setCurrentIndex(1);

	// Emits the signal a click on the close button would send, instead of calling the slot, so the
	// connection is tested too.
	emit tabs->tabCloseRequested(1);
	// One stop with beta's id; alpha's search, id 3, goes on.
	EXPECT_EQ(kad.stopped, std::vector<int>{4});
	EXPECT_EQ(tabs->keywords(), QStringList{"alpha"});
	ASSERT_EQ(tabs->count(), 1);
	// The tab that became current holds the stored filter.
	EXPECT_EQ(tree(0)->filterText(), QStringLiteral("x"));

	tabs->addSearch(QStringLiteral("beta"));
	EXPECT_EQ(tabs->keywords(), (QStringList{"alpha", "beta"}));
	// The reopened keyword gets a search of its own: ids 3 and 4 are used up, so it is 5 and not
	// the stopped 4.
	EXPECT_EQ(tree(1)->searchId(), 5);
}

TEST_F(ResultTabWidgetTest, TabWithoutAResultTreeStaysOpen)
{
	// A page that is no result tree. The tab widget takes ownership of the label.
	tabs->addTab(new QLabel(QStringLiteral("home")), QStringLiteral("home"));
	tabs->on_resultTabWidget_tabCloseRequested(0);
	EXPECT_EQ(tabs->count(), 1);
	EXPECT_TRUE(kad.stopped.empty());
}

TEST_F(ResultTabWidgetTest, TitleUpdatesOnlyForItsOwnTabs)
{
	tabs->addSearch(QStringLiteral("alpha"));
	// A widget that is no page of the tab widget; like the null pointer below, it must not end up
	// renaming the first tab.
	QLabel stranger;
	tabs->updateTabTitle(QStringLiteral("changed"), &stranger);
	tabs->updateTabTitle(QStringLiteral("changed"), nullptr);
	EXPECT_EQ(tabs->tabText(0), QStringLiteral("alpha"));
	tabs->updateTabTitle(QStringLiteral("<b>a</b> [1]"), tree(0));
	// The title is taken over character by character, markup included.
	EXPECT_EQ(tabs->tabText(0), QStringLiteral("<b>a</b> [1]"));
}

TEST_F(ResultTabWidgetTest, FilterSetBeforeASearchAppliesFromItsFirstResult)
{
	// No tab exists yet, so the filter can only be stored and has to be handed over when the
	// search opens its tab.
	tabs->setFilter(QString(), {CategoryVideo});
	tabs->addSearch(QStringLiteral("alpha"));
	EXPECT_EQ(tree(0)->categories(), QStringList{CategoryVideo});
	tabs->dispatchResult(uint32_t(tree(0)->searchId()), makeResult(QStringLiteral("a.mp3"), 1, 1, CategoryAudio));
	tabs->dispatchResult(uint32_t(tree(0)->searchId()), makeResult(QStringLiteral("b.avi"), 1, 1, CategoryVideo));
	// Both results went to the same search, but the audio one has no row because the filter was in
	// place before it arrived.
	ASSERT_EQ(tree(0)->topLevelItemCount(), 1);
	EXPECT_EQ(tree(0)->topLevelItem(0)->text(1), QStringLiteral("b.avi"));
}

TEST_F(ResultTabWidgetTest, FilterReachesOtherTabsWhenTheyBecomeCurrent)
{
	tabs->addSearch(QStringLiteral("alpha"));
	tabs->addSearch(QStringLiteral("beta"));
	tabs->setFilter(QStringLiteral("movie"), {CategoryVideo});
	EXPECT_EQ(tree(1)->filterText(), QStringLiteral("movie"));
	EXPECT_EQ(tree(0)->filterText(), QString()) << "a tab that is not current keeps its filter";

	// Switching tabs is what passes the stored filter on; setFilter is not called again.
	tabs->setCurrentIndex(0);
	EXPECT_EQ(tree(0)->filterText(), QStringLiteral("movie"));
	EXPECT_EQ(tree(0)->categories(), QStringList{CategoryVideo});
	EXPECT_EQ(tabs->filterText(), QStringLiteral("movie"));
}

TEST_F(ResultTabWidgetTest, UnchangedFilterLeavesTheCurrentTreeAlone)
{
	tabs->addSearch(QStringLiteral("alpha"));
	tabs->setFilter(QStringLiteral("a"), {CategoryVideo, CategoryAudio});
	tabs->dispatchResult(uint32_t(tree(0)->searchId()), makeResult(QStringLiteral("a.avi"), 1, 1, CategoryVideo));
	// A filter given to the tree alone is not overwritten by an unchanged one.
	tree(0)->setFilter(QString(), {});
	tabs->setFilter(QStringLiteral("a"), {CategoryVideo, CategoryAudio});
	EXPECT_EQ(tree(0)->filterText(), QString());

	// The same two categories in another order count as a different filter, so this one does reach
	// the tree.
	tabs->setFilter(QStringLiteral("a"), {CategoryAudio, CategoryVideo});
	EXPECT_EQ(tree(0)->categories(), (QStringList{CategoryAudio, CategoryVideo}));
}

} // namespace
