// The result list of one search: it starts and stops its search, numbers and
// keeps every result, shows the rows that pass the filters, sorts numbers as
// numbers, and plays, downloads, copies, exports, favours and reports links.

#include "ResultTestFakes.h"

#include "client/ClientFunctions.h"
#include "client/LoadingWidget.h"
#include "client/RowButtonDelegate.h"
#include "client/RowButtons.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

namespace {

// A left click as the user gives it, in viewport coordinates.
void clickAt(ResultTreeWidget& tree, QPoint pos)
{
	// Item views get their mouse input on the viewport, so both events go there, and sendEvent
	// returns after they are handled. A press reports the left button among those held; at the
	// release none is held any more.
	for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
		const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
		QMouseEvent event(type, pos, tree.viewport()->mapToGlobal(pos), Qt::LeftButton, held, Qt::NoModifier);
		QApplication::sendEvent(tree.viewport(), &event);
	}
}

// Gives the tree tests short ways to build a tree, fill it, select rows, and reach its menu and
// row buttons. Rows are addressed by their present position, which changes with sorting and
// filtering.
class ResultTreeTest : public ResultWidgetFixture {
protected:
	// Building the tree already starts the search, so kad.nextId and kad.refuse must be set before
	// this call.
	std::unique_ptr<ResultTreeWidget> makeTree(const QString& keyword = QStringLiteral("kw"))
	{
		return std::make_unique<ResultTreeWidget>(keyword);
	}

	// Takes a copy because insertResult writes the number into the result it is given; the
	// caller's result stays as it was.
	static void insert(ResultTreeWidget& tree, KadResult result) { tree.insertResult(result); }

	// Reads the rows from top to bottom as they stand now, so the list shows the effect of sorting
	// and filtering together.
	static QStringList columnTexts(const ResultTreeWidget& tree, int column)
	{
		QStringList texts;
		for (int row = 0; row < tree.topLevelItemCount(); ++row) {
			texts.append(tree.topLevelItem(row)->text(column));
		}
		return texts;
	}

	// Replaces the selection rather than adding to it; the rows must exist.
	static void select(ResultTreeWidget& tree, std::initializer_list<int> rows)
	{
		tree.clearSelection();
		for (int row : rows) {
			tree.topLevelItem(row)->setSelected(true);
		}
	}

	static QAction* menuAction(ResultTreeWidget& tree, const QString& objectName)
	{
		// findChild searches through nested objects as well, so actions inside a submenu are
		// found; an unknown name gives null.
		return tree.popupMenu()->findChild<QAction*>(objectName);
	}

	// Where the list draws a row's button; empty when the row has none.
	static QRect buttonRect(ResultTreeWidget& tree, int row, RowButtonDelegate::Button button)
	{
		return tree.rowButtons()->buttonRect(tree.model()->index(row, 5), button);
	}

	// A left click in the middle of a row's button, as the user gives it.
	static void clickButton(ResultTreeWidget& tree, int row, RowButtonDelegate::Button button)
	{
		// Button positions depend on the layout, so a tree that is still hidden gets a fixed size
		// and is shown first.
		if (!tree.isVisible()) {
			tree.resize(800, 300);
			tree.show();
		}
		// A failed ASSERT leaves this helper but not the calling test, which goes on to its own
		// checks.
		ASSERT_FALSE(buttonRect(tree, row, button).isEmpty()) << "row " << row << " has no such button";
		clickAt(tree, buttonRect(tree, row, button).center());
	}
};

const auto kPlay = RowButtonDelegate::PlayButton;
const auto kDownload = RowButtonDelegate::DownloadButton;

TEST_F(ResultTreeTest, SearchStartsWithTheUtf8KeywordAndStopsWithTheTree)
{
	// An id other than the default 1 shows that the tree keeps what the facade returned and stops
	// exactly that.
	kad.nextId = 42;
	auto tree = makeTree(QStringLiteral("电影 hd"));
	ASSERT_EQ(kad.searches.size(), 1u);
	// The keyword crosses the facade as bytes; the Chinese characters would be damaged by any
	// encoding other than UTF-8.
	EXPECT_EQ(kad.searches[0], std::string("电影 hd"));
	EXPECT_EQ(tree->searchId(), 42);
	EXPECT_TRUE(tree->isLoading());
	EXPECT_EQ(tree->refusedNotice(), nullptr);
	EXPECT_TRUE(kad.stopped.empty());
	// Destroying the tree is what ends the search; there is no separate stop call.
	tree.reset();
	EXPECT_EQ(kad.stopped, std::vector<int>{42});
}

TEST_F(ResultTreeTest, RefusedSearchStopsTheSpinnerAndSaysSo)
{
	kad.refuse = true;
	auto tree = makeTree();
	EXPECT_EQ(tree->searchId(), -1);
	EXPECT_FALSE(tree->isLoading());
	ASSERT_NE(tree->refusedNotice(), nullptr);
	EXPECT_FALSE(tree->refusedNotice()->text().isEmpty());
	EXPECT_EQ(tree->refusedNotice()->textFormat(), Qt::PlainText);
	// The tree is not shown in this test, so isVisible would be false for the label in any case.
	// isVisibleTo asks whether it would appear once the tree does.
	EXPECT_TRUE(tree->refusedNotice()->isVisibleTo(tree.get()));
	// The refusal is told inside the list and no message window opens.
	EXPECT_TRUE(messages.empty());
}

// Entries the engine's budgets left out are told on a line of its own
// below the rows, with their count, which later counts replace.
TEST_F(ResultTreeTest, EntriesLeftOutAreToldOnALineBelowTheRows)
{
	auto tree = makeTree();
	tree->resize(600, 400);
	tree->show();
	// Forty rows are there to fill the list down to its lower edge, where a line laid over the
	// rows would cover some of them.
	for (int i = 0; i < 40; ++i) {
		insert(*tree, makeResult(QStringLiteral("film%1.avi").arg(i)));
	}
	EXPECT_EQ(tree->leftOutNotice(), nullptr);
	// The counts replace each other and are not added up: the text below must say 4096, not 4108,
	// and one label serves both calls.
	tree->searchLeftOut(12);
	tree->searchLeftOut(4096);
	ASSERT_NE(tree->leftOutNotice(), nullptr);
	EXPECT_EQ(tree->findChildren<QLabel*>(QStringLiteral("searchLeftOutLabel")).size(), 1);
	EXPECT_EQ(tree->leftOutNotice()->text(), QStringLiteral("另有 4096 条结果因超出容量限制未能显示。"));
	EXPECT_EQ(tree->leftOutNotice()->textFormat(), Qt::PlainText);
	EXPECT_TRUE(tree->leftOutNotice()->isVisibleTo(tree.get()));
	// Lets pending layout work run before positions are read.
	QCoreApplication::processEvents();
	// geometry gives the viewport's place within the tree. rect would start at 0,0 however much
	// room is kept free around the rows.
	const QRect rows = tree->viewport()->geometry();
	const QRect line = tree->leftOutNotice()->geometry();
	EXPECT_FALSE(rows.intersects(line)) << "the line hides no row";
	EXPECT_GE(line.height(), tree->leftOutNotice()->sizeHint().height());
	EXPECT_LE(line.bottom(), tree->rect().bottom());
	EXPECT_EQ(tree->topLevelItemCount(), 40);
	// The room for the line has to be kept after a change of size as well.
	tree->resize(500, 300);
	QCoreApplication::processEvents();
	EXPECT_FALSE(tree->viewport()->geometry().intersects(tree->leftOutNotice()->geometry()));
}

TEST_F(ResultTreeTest, EndedSearchStopsTheSpinnerAndAnEmptyListSaysSo)
{
	// The notice depends on whether anything was found; with two results the rows speak for
	// themselves.
	const struct {
		const char* name;
		int results;
		bool notice;
	} cases[] = {
		{"no result", 0, true},
		{"with results", 2, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		auto tree = makeTree();
		for (int i = 0; i < c.results; ++i) {
			insert(*tree, makeResult(QStringLiteral("film%1.avi").arg(i)));
		}
		tree->searchEnded();
		// The engine tells an end once; a second call changes nothing.
		tree->searchEnded();
		EXPECT_FALSE(tree->isLoading());
		EXPECT_EQ(tree->endedNotice() != nullptr, c.notice);
		// Counts the labels by object name, so a second label created by the repeated call would
		// show up as 2.
		EXPECT_EQ(tree->findChildren<QLabel*>(QStringLiteral("searchEndedLabel")).size(), c.notice ? 1 : 0);
		if (c.notice) {
			EXPECT_EQ(tree->endedNotice()->text(), QStringLiteral("搜索已结束，没有找到相关结果。"));
			EXPECT_EQ(tree->endedNotice()->textFormat(), Qt::PlainText);
			EXPECT_TRUE(tree->endedNotice()->isVisibleTo(tree.get()));
		}
		// An ended search and a refused one have separate notices, and ending must not raise the
		// other.
		EXPECT_EQ(tree->refusedNotice(), nullptr);
		EXPECT_EQ(tree->topLevelItemCount(), c.results);
	}
}

TEST_F(ResultTreeTest, ResultsAreNumberedKeptAndCountedInTheTitle)
{
	auto tree = makeTree(QStringLiteral("kw"));
	std::vector<std::pair<QString, QWidget*>> titles;
	QObject::connect(tree.get(), &ResultTreeWidget::updateTabTitle,
		[&titles](QString title, QWidget* widget) { titles.emplace_back(title, widget); });
	// Set before the results arrive, so a.avi is kept and numbered but gets no row. That separates
	// the two results from the one row checked below.
	tree->setFilter(QStringLiteral("b"), {});

	KadResult first = makeResult(QStringLiteral("a.avi"));
	tree->insertResult(first);
	EXPECT_FALSE(tree->isLoading());
	// The number is written back into the caller's result, and the copy kept by the tree carries
	// the same one.
	EXPECT_EQ(first.number, 1);
	KadResult second = makeResult(QStringLiteral("b.avi"));
	tree->insertResult(second);
	EXPECT_EQ(second.number, 2);

	ASSERT_EQ(tree->results().size(), 2);
	EXPECT_EQ(tree->results()[0].number, 1);
	EXPECT_EQ(tree->results()[1].name, QStringLiteral("b.avi"));
	EXPECT_EQ(tree->topLevelItemCount(), 1);
	ASSERT_EQ(titles.size(), 2);
	// The title counts every result, shown or not.
	EXPECT_EQ(titles[1].first, QStringLiteral("kw [2]"));
	// The signal names the tree as the sender's widget, which is how the tab widget finds the tab
	// to rename.
	EXPECT_EQ(titles[1].second, tree.get());
}

TEST_F(ResultTreeTest, RowShowsTheResultAndKeepsItsLink)
{
	auto tree = makeTree();
	// 1048577 bytes, one more than a megabyte, so the size column has to round: 1048577 / 1048576
	// is shown as 1.00 MB.
	insert(*tree, makeResult(QStringLiteral("movie.avi"), (1 << 20) + 1, 7, CategoryVideo));
	insert(*tree, makeResult(QStringLiteral("song.mp3"), 10, 3, CategoryAudio));
	ASSERT_EQ(tree->topLevelItemCount(), 2);
	const QTreeWidgetItem* row = tree->topLevelItem(0);
	EXPECT_EQ(row->text(0), QStringLiteral("1"));
	EXPECT_EQ(row->text(1), QStringLiteral("movie.avi"));
	EXPECT_EQ(row->text(2), QStringLiteral("1.00 MB"));
	EXPECT_EQ(row->text(3), CategoryVideo);
	EXPECT_EQ(row->text(4), QStringLiteral("7"));
	// The link is stored with the name column, not shown in it. It is built from name, size and
	// hash alone, so a result made without popularity and category has the same link.
	EXPECT_EQ(row->data(1, Qt::UserRole).toString(), makeResult(QStringLiteral("movie.avi"), (1 << 20) + 1).link);

	// Only video rows offer play; both rows' buttons carry their own result.
	EXPECT_FALSE(buttonRect(*tree, 0, kPlay).isEmpty());
	EXPECT_TRUE(buttonRect(*tree, 1, kPlay).isEmpty());
	EXPECT_FALSE(buttonRect(*tree, 1, kDownload).isEmpty());
	clickButton(*tree, 1, kDownload);
	// After the click the shared button widget holds the result of the clicked row, here the
	// second one with its number 2.
	EXPECT_EQ(tree->rowButtons()->operateWidget()->storedResult().name, QStringLiteral("song.mp3"));
	EXPECT_EQ(tree->rowButtons()->operateWidget()->storedResult().number, 2);
	EXPECT_EQ(agent.tasks, QStringList{tree->results()[1].link});
}

// A file the engine took out of its search leaves the list, whatever the
// filter and the sort; the rows left keep their own results, and the same
// file kept again later is one new row.
TEST_F(ResultTreeTest, AResultTheEngineTookOutLeavesAndMayComeBackAsOneRow)
{
	auto tree = makeTree();
	std::vector<KadResult> results;
	for (int i = 0; i < 4; ++i) {
		// Popularity falls from 10 to 7 while the numbers rise, so sorting by popularity ascending
		// turns the arrival order round.
		KadResult result = makeResult(QStringLiteral("film%1.avi").arg(i), 1000, uint32_t(10 - i));
		// Pads the index to 32 characters with the letter A, giving 31 letters and one digit.
		// Without this the four results would share the hash from makeResult, and removing one
		// could not be told from removing another.
		result.hash = QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('A'));
		results.push_back(result);
		insert(*tree, result);
	}
	const QString title = QStringLiteral("kw [3]");
	QString lastTitle;
	QObject::connect(tree.get(), &ResultTreeWidget::updateTabTitle,
		[&lastTitle](QString text, QWidget*) { lastTitle = text; });

	// First the right hash with size 1001 instead of 1000, then the right size with a foreign
	// hash: neither may remove anything.
	tree->removeResult(results[1].hash, results[1].size + 1);
	tree->removeResult(QStringLiteral("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"), results[1].size);
	EXPECT_EQ(tree->results().size(), 4) << "only the hash and size together name a result";
	tree->removeResult(results[1].hash, results[1].size);
	EXPECT_EQ(columnTexts(*tree, 1), (QStringList{"film0.avi", "film2.avi", "film3.avi"}));
	EXPECT_EQ(tree->results().size(), 3);
	EXPECT_EQ(lastTitle, title);
	// The buttons of a row after the gap carry that row's result.
	clickButton(*tree, 1, kDownload);
	EXPECT_EQ(tree->rowButtons()->operateWidget()->storedResult().name, QStringLiteral("film2.avi"));
	EXPECT_EQ(agent.tasks, QStringList{results[2].link});

	// Sorted by popularity, filtered, and back: the result stays out.
	tree->sortItems(4, Qt::AscendingOrder);
	// Sorted ascending the rows are film3 (7), film2 (8) and film0 (10), so the row leaves from
	// the middle of an order that differs from the order of arrival.
	tree->removeResult(results[2].hash, results[2].size);
	EXPECT_EQ(columnTexts(*tree, 1), (QStringList{"film3.avi", "film0.avi"}));
	// Setting and clearing a filter rebuilds the rows from the kept results. A result that had
	// lost its row but stayed among the results would come back here.
	tree->setFilter(QStringLiteral("film"), {});
	tree->setFilter(QString(), {});
	EXPECT_EQ(columnTexts(*tree, 1), (QStringList{"film3.avi", "film0.avi"}));
	// Out of a filtered list, it leaves the results as well.
	tree->setFilter(QStringLiteral("film3"), {});
	// film0 has no row under this filter, so the removal has to work on the kept results and not
	// on the rows alone. Clearing the filter afterwards shows that it is gone.
	tree->removeResult(results[0].hash, results[0].size);
	tree->setFilter(QString(), {});
	EXPECT_EQ(columnTexts(*tree, 1), QStringList{"film3.avi"});

	// Same hash and size as the removed film1, with another name.
	KadResult again = results[1];
	again.name = QStringLiteral("film1 renamed.avi");
	insert(*tree, again);
	EXPECT_EQ(tree->topLevelItemCount(), 2);
	EXPECT_EQ(tree->findItems(QStringLiteral("film1"), Qt::MatchStartsWith, 1).size(), 1);
	// Numbers are not given out twice: four results took 1 to 4, so this one is 5, although only
	// two are left in the list.
	EXPECT_EQ(tree->results().constLast().number, 5) << "a new result";
}

// One filter and the names it lets through, in order of arrival. An empty category list means no
// restriction by category.
struct FilterCase {
	const char* what;
	QString text;
	QStringList categories;
	QStringList shown;
};

TEST_F(ResultTreeTest, FiltersByNameAndCategory)
{
	const FilterCase cases[] = {
		{"no filter", QString(), {}, {"Movie.avi", "movie.srt", "notes.xyz", "song.mp3"}},
		{"name, case-sensitive", QStringLiteral("movie"), {}, {"movie.srt"}},
		{"categories", QString(), {CategoryVideo, CategorySubtitle}, {"Movie.avi", "movie.srt"}},
		{"both", QStringLiteral("ovie"), {CategorySubtitle}, {"movie.srt"}},
		{"unknown category only without a list", QString(), {CategoryAudio}, {"song.mp3"}},
		{"nothing passes", QStringLiteral("zzz"), {}, {}},
	};
	for (const FilterCase& c : cases) {
		auto tree = makeTree();
		// Set before the first insert, so each result is tested as it arrives; the second tree
		// below tests the other way, a rebuild of existing rows.
		tree->setFilter(c.text, c.categories);
		for (const char* name : {"Movie.avi", "movie.srt", "notes.xyz", "song.mp3"}) {
			const QString text = QString::fromUtf8(name);
			// The category comes from the file name. notes.xyz belongs to none of the listed
			// categories, so it appears when no list is set and drops out as soon as there is one.
			insert(*tree, makeResult(text, 1, 1, fileCategory(text)));
		}
		EXPECT_EQ(columnTexts(*tree, 1), c.shown) << c.what << " (as results arrive)";

		// The same filter applied afterwards gives the same rows.
		auto later = makeTree();
		// results holds the hidden ones too, so the second tree receives all four files whatever
		// the filter let through.
		for (const KadResult& result : tree->results()) {
			insert(*later, result);
		}
		later->setFilter(c.text, c.categories);
		EXPECT_EQ(columnTexts(*later, 1), c.shown) << c.what << " (rebuilt)";
	}
}

TEST_F(ResultTreeTest, UnchangedFilterKeepsTheRowsAndAnotherOrderRebuildsThem)
{
	auto tree = makeTree();
	tree->setFilter(QString(), {CategoryVideo, CategoryAudio});
	insert(*tree, makeResult(QStringLiteral("a.avi"), 1, 1, CategoryVideo));
	insert(*tree, makeResult(QStringLiteral("b.mp3"), 1, 1, CategoryAudio));
	// The selection serves as a marker: a rebuild creates new row items, which are not selected,
	// so a row that is still selected was not rebuilt.
	select(*tree, {1});

	tree->setFilter(QString(), {CategoryVideo, CategoryAudio});
	ASSERT_EQ(tree->topLevelItemCount(), 2);
	EXPECT_TRUE(tree->topLevelItem(1)->isSelected()) << "an unchanged filter must not rebuild";

	// Shows the same two rows as before, but the lists differ in order, so the rows are built anew
	// and the marker is lost.
	tree->setFilter(QString(), {CategoryAudio, CategoryVideo});
	ASSERT_EQ(tree->topLevelItemCount(), 2);
	EXPECT_FALSE(tree->topLevelItem(1)->isSelected()) << "another order is another filter";
	EXPECT_EQ(tree->categories(), (QStringList{CategoryAudio, CategoryVideo}));
}

// A column, a direction and the names expected from the top. The list may be shorter than the
// number of rows; then only the leading rows are compared.
struct SortCase {
	const char* what;
	int column;
	Qt::SortOrder order;
	QStringList names;
};

TEST_F(ResultTreeTest, SortsNumbersAsNumbersAndTextsWithoutCase)
{
	// GB is derived from the 64-bit MB. Two of them are 2147483648 bytes, one more than a signed
	// 32-bit number can hold, so a sort through int would put b in the wrong place.
	const uint64_t MB = 1 << 20, GB = MB << 10;
	auto tree = makeTree();
	// Arrival order gives the numbers 1 to 10; "j" arrives tenth.
	const struct {
		const char* name;
		uint64_t size;
		uint32_t popularity;
	} rows[] = {
		{"b", 2 * GB, 10}, {"C", 900 * MB, 9}, {"a", 5, 100}, {"d", 6, 0}, {"e", 7, 0},
		{"f", 8, 0}, {"g", 9, 0}, {"h", 10, 0}, {"i", 11, 0}, {"j", 12, 0},
	};
	for (const auto& row : rows) {
		insert(*tree, makeResult(QString::fromUtf8(row.name), row.size, row.popularity));
	}
	// Each case fails for a plain text sort: 10 would come before 2 in the numbers, and 2 GB
	// before 900 MB in the sizes. For popularity three names are listed, since the other seven
	// rows tie at 0.
	const SortCase cases[] = {
		{"number ascending", 0, Qt::AscendingOrder, {"b", "C", "a", "d", "e", "f", "g", "h", "i", "j"}},
		{"number descending", 0, Qt::DescendingOrder, {"j", "i", "h", "g", "f", "e", "d", "a", "C", "b"}},
		{"size", 2, Qt::AscendingOrder, {"a", "d", "e", "f", "g", "h", "i", "j", "C", "b"}},
		{"popularity", 4, Qt::DescendingOrder, {"a", "b", "C"}},
		{"name without case", 1, Qt::AscendingOrder, {"a", "b", "C", "d", "e", "f", "g", "h", "i", "j"}},
	};
	for (const SortCase& c : cases) {
		tree->sortByColumn(c.column, c.order);
		EXPECT_EQ(columnTexts(*tree, 1).mid(0, c.names.size()), c.names) << c.what;
	}

	// A row arriving later takes its sorted place.
	tree->sortByColumn(2, Qt::AscendingOrder);
	// One gigabyte falls between C with 900 MB and b with 2 GB. With eleven rows, positions 7 to
	// 10 are the last four.
	insert(*tree, makeResult(QStringLiteral("k"), GB));
	EXPECT_EQ(columnTexts(*tree, 1).mid(7, 4), (QStringList{"j", "C", "k", "b"}));
}

TEST_F(ResultTreeTest, HeaderClickSortsAndNewRowsFollowTheHeader)
{
	auto tree = makeTree();
	// As text the order would be 9, 50, 5 descending; as numbers it is 50, 9, 5.
	for (uint32_t popularity : {5u, 50u, 9u}) {
		insert(*tree, makeResult(QStringLiteral("p%1").arg(popularity), 1, popularity));
	}
	EXPECT_EQ(tree->header()->sortIndicatorSection(), 0);
	EXPECT_TRUE(tree->header()->isSortIndicatorShown());
	EXPECT_TRUE(tree->header()->sectionsClickable());

	// What a click on the popularity header does.
	tree->header()->setSortIndicator(4, Qt::DescendingOrder);
	EXPECT_EQ(columnTexts(*tree, 4), (QStringList{"50", "9", "5"}));
	// The three new rows have to go to the middle, the top and the bottom, so appending or
	// prepending alone cannot pass.
	insert(*tree, makeResult(QStringLiteral("p10"), 1, 10));
	insert(*tree, makeResult(QStringLiteral("p100"), 1, 100));
	insert(*tree, makeResult(QStringLiteral("p1"), 1, 1));
	EXPECT_EQ(columnTexts(*tree, 4), (QStringList{"100", "50", "10", "9", "5", "1"}));

	// A rebuild by a filter change keeps the header's order.
	tree->setFilter(QStringLiteral("p"), {});
	EXPECT_EQ(columnTexts(*tree, 4), (QStringList{"100", "50", "10", "9", "5", "1"}));
	// Back to the first column: the numbers given on arrival have survived both the sorting and
	// the rebuild.
	tree->header()->setSortIndicator(0, Qt::AscendingOrder);
	EXPECT_EQ(columnTexts(*tree, 0), (QStringList{"1", "2", "3", "4", "5", "6"}));
}

// The buttons of every row in view sit in that row and act on its link;
// rows out of view have none to click.
void expectButtonsOnTheirRows(ResultTreeWidget& tree, AgentLog& agent, const char* when)
{
	// Rows are picked by whether their rectangle meets the visible area; both are in viewport
	// coordinates, as is the button rectangle.
	const QRect area = tree.viewport()->rect();
	int inView = 0;
	for (int row = 0; row < tree.topLevelItemCount(); ++row) {
		QTreeWidgetItem* item = tree.topLevelItem(row);
		const QRect rect = tree.visualItemRect(item);
		if (!rect.intersects(area)) {
			continue;
		}
		++inView;
		const QRect button = tree.rowButtons()->buttonRect(tree.model()->index(row, 5), kDownload);
		EXPECT_TRUE(rect.contains(button.center())) << when << ", row " << row;
		// Emptied before each click, so the log must afterwards hold exactly the link of this row.
		agent.tasks.clear();
		clickAt(tree, button.center());
		EXPECT_EQ(agent.tasks, QStringList{item->data(1, Qt::UserRole).toString()}) << when << ", row " << row;
	}
	// Keeps the check from passing without having looked at anything, as it would if no row were
	// in view.
	EXPECT_GT(inView, 2) << when;
}

TEST_F(ResultTreeTest, RowButtonsFollowTheirRowsInView)
{
	auto tree = makeTree();
	tree->resize(800, 300);
	tree->show();
	for (int i = 0; i < 120; ++i) {
		insert(*tree, makeResult(QStringLiteral("m%1.avi").arg(i), 1, 1, CategoryVideo));
		// Lets the view lay itself out after rows 40, 80 and 120, so later rows arrive in a list
		// that has already been drawn, not all in one batch.
		if (i % 40 == 39) {
			QCoreApplication::processEvents();
		}
	}
	QCoreApplication::processEvents();
	expectButtonsOnTheirRows(*tree, agent, "after arrival");

	tree->sortByColumn(0, Qt::DescendingOrder);
	QCoreApplication::processEvents();
	expectButtonsOnTheirRows(*tree, agent, "after sorting");

	// The order is now descending by number, so these five, numbered 121 to 125, go in above the
	// rows already there and push them down.
	for (int i = 0; i < 5; ++i) {
		insert(*tree, makeResult(QStringLiteral("n%1.avi").arg(i), 1, 1, CategoryVideo));
	}
	QCoreApplication::processEvents();
	expectButtonsOnTheirRows(*tree, agent, "after rows above");

	tree->scrollToBottom();
	QCoreApplication::processEvents();
	expectButtonsOnTheirRows(*tree, agent, "after scrolling");

	// Leaves m1, m10 to m19 and m100 to m119, 31 rows of 125, while the list is still scrolled to
	// its end. The buttons must match the shorter list and its new scroll position.
	tree->setFilter(QStringLiteral("m1"), {});
	QCoreApplication::processEvents();
	expectButtonsOnTheirRows(*tree, agent, "after a filter change");
}

// Value of the global setting and what a double click then does; at most one of the three happens.
struct DoubleClickCase {
	int setting;
	bool plays;
	bool downloads;
	bool copies;
};

TEST_F(ResultTreeTest, DoubleClickActsByTheSetting)
{
	const DoubleClickCase cases[] = {
		{0, true, false, false},
		{1, false, true, false},
		{2, false, false, true},
		{3, false, false, false},
	};
	for (const DoubleClickCase& c : cases) {
		played.clear();
		agent.tasks.clear();
		History.clear();
		QGuiApplication::clipboard()->clear();
		// The setting is global; TearDown puts the saved value back, so the last case does not
		// leak into other tests.
		DoubleClick = c.setting;
		auto tree = makeTree();
		// Not a video: the row has no play button, a double click plays it all the same.
		const KadResult result = makeResult(QStringLiteral("notes.txt"), 1, 1, CategoryDocument);
		insert(*tree, result);
		// Emits the view's own signal, which tests the reaction without needing a position on the
		// screen.
		tree->itemDoubleClicked(tree->topLevelItem(0), 1);

		EXPECT_EQ(played.size(), c.plays ? 1u : 0u) << "setting " << c.setting;
		// Playing also records the link in the history, while downloading and copying leave the
		// history empty.
		EXPECT_EQ(History, c.plays ? QStringList{result.link} : QStringList()) << "setting " << c.setting;
		EXPECT_EQ(agent.tasks, c.downloads ? QStringList{result.link} : QStringList()) << "setting " << c.setting;
		EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copies ? result.link : QString())
			<< "setting " << c.setting;
	}
}

TEST_F(ResultTreeTest, PlayingOpensEachLinkWithItsFileNameAndRemembersItOnce)
{
	auto tree = makeTree();
	const KadResult movie = makeResult(QStringLiteral("电影.avi"), 1, 1, CategoryVideo);
	insert(*tree, movie);
	clickButton(*tree, 0, kPlay);
	// Clicking a row's button does not select the row, so it has to be selected before the command
	// that works on the selection.
	select(*tree, {0});
	tree->playerCurrentItem();

	ASSERT_EQ(played.size(), 2u);
	EXPECT_EQ(played[0].title, QStringLiteral("电影.avi"));
	EXPECT_EQ(played[0].link, movie.link);
	// Two ways of playing, two calls of the player, but one entry in the history.
	EXPECT_EQ(History, QStringList{movie.link});
	EXPECT_TRUE(messages.empty());
}

// How many rows are selected, what the user answers, whether a question is expected and how many
// links play in the end.
struct ManyLinksCase {
	int links;
	bool answer;
	bool asks;
	size_t played;
};

TEST_F(ResultTreeTest, PlayingMoreThanFiveLinksAsksFirst)
{
	// Five is the largest number played without a question. Its answer is set to no, so an
	// unexpected question would show up as nothing played.
	const ManyLinksCase cases[] = {
		{5, false, false, 5},
		{6, false, true, 0},
		{6, true, true, 6},
	};
	for (const ManyLinksCase& c : cases) {
		played.clear();
		messages.clear();
		History.clear();
		answerMessages = c.answer;
		auto tree = makeTree();
		for (int i = 0; i < c.links; ++i) {
			insert(*tree, makeResult(QStringLiteral("m%1.avi").arg(i), 1, 1, CategoryVideo));
		}
		tree->selectAll();
		tree->playerCurrentItem();

		ASSERT_EQ(messages.size(), c.asks ? 1u : 0u) << c.links << " links";
		if (c.asks) {
			EXPECT_EQ(messages[0].title, QStringLiteral("提示"));
			EXPECT_EQ(messages[0].text, QStringLiteral("一次播放5部以上影片可能会导致系统无响应，确定继续？"));
			EXPECT_TRUE(messages[0].withCancel);
		}
		EXPECT_EQ(played.size(), c.played) << c.links << " links, answer " << c.answer;
		// The history follows what was really played: a declined question leaves it empty, not
		// filled with six links.
		EXPECT_EQ(size_t(History.size()), c.played);
	}
}

TEST_F(ResultTreeTest, DownloadHandsTheSelectionOrTheRowToTheAgent)
{
	auto tree = makeTree();
	for (const char* name : {"a.avi", "b.avi", "c.avi"}) {
		insert(*tree, makeResult(QString::fromUtf8(name), 1, 1, CategoryVideo));
	}
	select(*tree, {0, 2});
	tree->downloadSelectedItem();
	EXPECT_EQ(agent.tasks, (QStringList{tree->results()[0].link, tree->results()[2].link}));
	// Two links, one commit: the links are handed over one by one and committed together.
	EXPECT_EQ(agent.commits, 1);

	// A row's button acts on its own row, whatever is selected, and leaves
	// the selection alone.
	agent.tasks.clear();
	clickButton(*tree, 1, kDownload);
	EXPECT_EQ(agent.tasks, QStringList{tree->results()[1].link});
	EXPECT_EQ(tree->selectedItems().size(), 2);
	EXPECT_FALSE(tree->topLevelItem(1)->isSelected());
}

TEST_F(ResultTreeTest, CopyPutsTheSelectedLinksOnTheClipboard)
{
	auto tree = makeTree();
	for (const char* name : {"a.avi", "b.avi", "c.avi"}) {
		insert(*tree, makeResult(QString::fromUtf8(name)));
	}
	// Selected in the order 2, 0, yet the copied links follow the order of the rows. They are
	// joined by a line feed with none after the last.
	select(*tree, {2, 0});
	tree->copySelectedEd2kItem();
	EXPECT_EQ(QGuiApplication::clipboard()->text(),
		tree->results()[0].link + QStringLiteral("\n") + tree->results()[2].link);

	tree->clearSelection();
	// Copying with nothing selected replaces the clipboard with empty text; the links from before
	// do not stay there.
	tree->copySelectedEd2kItem();
	EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
}

// Adds a temporary folder for files that are really written; it is deleted along with the fixture.
class ResultTreeExportTest : public ResultTreeTest {
protected:
	void SetUp() override
	{
		ResultTreeTest::SetUp();
		ASSERT_TRUE(folder.isValid());
	}

	QByteArray exported() const
	{
		QFile file(exportPath);
		// EXPECT instead of ASSERT, because ASSERT cannot be used in a function that returns a
		// value. If the file cannot be opened, the result is empty and the test is marked as
		// failed.
		EXPECT_TRUE(file.open(QIODevice::ReadOnly));
		return file.readAll();
	}

	QTemporaryDir folder;
};

TEST_F(ResultTreeExportTest, WritesTheShownRowsInTheirOrder)
{
	exportPath = folder.filePath(QStringLiteral("links.txt"));
	auto tree = makeTree(QStringLiteral("kw"));
	for (const char* name : {"电影.avi", "b.avi", "skip.mp3"}) {
		insert(*tree, makeResult(QString::fromUtf8(name), 1, 1, fileCategory(QString::fromUtf8(name))));
	}
	tree->setFilter(QString(), {CategoryVideo});
	tree->sortByColumn(0, Qt::DescendingOrder);
	// One selected row does not narrow the export: both shown rows are written, in spite of the
	// method's name.
	select(*tree, {0});
	tree->saveSelectedEd2kItem();

	ASSERT_EQ(exports.size(), 1u);
	EXPECT_EQ(exports[0].caption, QStringLiteral("导出结果"));
	// The number in the proposed name counts the shown rows: 2 here, although three results were
	// kept.
	EXPECT_EQ(exports[0].startName, QStringLiteral("Quillmoor_kw_2.txt"));
	EXPECT_EQ(exports[0].filter, QStringLiteral("txt (*.txt)"));
	// The second result comes first because of the descending sort. Lines are joined by carriage
	// return and line feed with nothing after the last, and the Chinese name is written as UTF-8.
	EXPECT_EQ(exported(), (tree->results()[1].link + QStringLiteral("\r\n") + tree->results()[0].link).toUtf8());
	EXPECT_TRUE(messages.empty());
}

TEST_F(ResultTreeExportTest, ReplacesAnOldFileAndWritesAnEmptyOneForNoRows)
{
	exportPath = folder.filePath(QStringLiteral("links.txt"));
	{
		// The inner block closes the old file before the export opens the same path.
		QFile old(exportPath);
		ASSERT_TRUE(old.open(QIODevice::WriteOnly));
		old.write("old content");
	}
	auto tree = makeTree(QStringLiteral("kw"));
	tree->saveSelectedEd2kItem();
	ASSERT_EQ(exports.size(), 1u);
	EXPECT_EQ(exports[0].startName, QStringLiteral("Quillmoor_kw_0.txt"));
	// With no rows the file is still written, and nothing of the old content remains.
	EXPECT_EQ(exported(), QByteArray());
}

TEST_F(ResultTreeExportTest, StartNameNeverLeavesTheFolder)
{
	// Both kinds of slash become underscores, while dots stay: ../.. turns into .._.. in the
	// proposed name. The last keyword looks like the placeholders of QString::arg and has to come
	// through unchanged.
	const struct {
		const char* keyword;
		const char* startName;
	} cases[] = {
		{"a/b", "Quillmoor_a_b_0.txt"},
		{"../..", "Quillmoor_.._.._0.txt"},
		{"a\\b", "Quillmoor_a_b_0.txt"},
		{"%2%1", "Quillmoor_%2%1_0.txt"},
	};
	for (const auto& c : cases) {
		exports.clear();
		auto tree = makeTree(QString::fromUtf8(c.keyword));
		// exportPath stays empty in this test, so nothing is written and just the proposed name is
		// examined.
		tree->saveSelectedEd2kItem();
		ASSERT_EQ(exports.size(), 1u);
		EXPECT_EQ(exports[0].startName, QString::fromUtf8(c.startName)) << c.keyword;
		EXPECT_FALSE(exports[0].startName.contains(QLatin1Char('/')));
	}
}

TEST_F(ResultTreeExportTest, CancelWritesNothing)
{
	// An empty path is how a cancelled save dialog answers; the request is recorded all the same,
	// but no file appears and no error is shown.
	exportPath.clear();
	auto tree = makeTree();
	insert(*tree, makeResult(QStringLiteral("a.avi")));
	tree->saveSelectedEd2kItem();
	EXPECT_EQ(exports.size(), 1u);
	EXPECT_TRUE(QDir(folder.path()).isEmpty());
	EXPECT_TRUE(messages.empty());
}

TEST_F(ResultTreeExportTest, UnwritableFileIsReported)
{
	// The folder in this path does not exist, so opening the file for writing fails.
	exportPath = folder.filePath(QStringLiteral("no such folder/links.txt"));
	auto tree = makeTree();
	insert(*tree, makeResult(QStringLiteral("a.avi")));
	tree->saveSelectedEd2kItem();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].title, QStringLiteral("提示"));
	// The message names the path that could not be written and offers no cancel button, as there
	// is nothing to decide.
	EXPECT_TRUE(messages[0].text.contains(exportPath));
	EXPECT_FALSE(messages[0].withCancel);
}

TEST_F(ResultTreeTest, FavouritesTakeSelectedVideosOnce)
{
	auto tree = makeTree();
	insert(*tree, makeResult(QStringLiteral("a.avi"), 1, 1, CategoryVideo));
	insert(*tree, makeResult(QStringLiteral("b.mp3"), 1, 1, CategoryAudio));
	insert(*tree, makeResult(QStringLiteral("c.mkv"), 1, 1, CategoryVideo));
	// The third file is a favourite already. Two calls on all rows may add just the first file:
	// the third would be a duplicate, the second is audio, and the new link goes behind the old
	// one.
	Favorite = QStringList{tree->results()[2].link};
	tree->selectAll();
	tree->favoriteCurrentItem();
	tree->favoriteCurrentItem();
	EXPECT_EQ(Favorite, (QStringList{tree->results()[2].link, tree->results()[0].link}));
}

TEST_F(ResultTreeTest, ReportsQueueOneRequestPerSelectedRow)
{
	// Object names of the report actions with the type number that each must pass to the handler.
	const struct {
		const char* action;
		int type;
	} cases[] = {
		{"feedbackSexAction", 1},
		{"feedbackPirateAction", 2},
	};
	for (const auto& c : cases) {
		reports.clear();
		auto tree = makeTree(QStringLiteral("kw"));
		insert(*tree, makeResult(QStringLiteral("a.avi")));
		insert(*tree, makeResult(QStringLiteral("b.avi")));
		insert(*tree, makeResult(QStringLiteral("c.avi")));
		select(*tree, {0, 2});
		QAction* action = menuAction(*tree, QString::fromLatin1(c.action));
		ASSERT_NE(action, nullptr) << c.action;
		action->trigger();
		EXPECT_TRUE(reports.empty()) << "reports are queued, not called at once";
		// Delivers the queued calls; without it the reports would still be empty below.
		QCoreApplication::processEvents();

		ASSERT_EQ(reports.size(), 2u) << c.action;
		EXPECT_EQ(reports[0].first, c.type);
		// Each report carries the keyword and one link on separate lines, and the unselected
		// middle row is left out.
		EXPECT_EQ(reports[0].second, QStringLiteral("关键字：kw\r\n链接：") + tree->results()[0].link);
		EXPECT_EQ(reports[1].second, QStringLiteral("关键字：kw\r\n链接：") + tree->results()[2].link);
	}
}

TEST_F(ResultTreeTest, ContextMenuHoldsTheEntriesInOrder)
{
	auto tree = makeTree();
	QStringList texts;
	for (QAction* action : tree->popupMenu()->actions()) {
		// Separators have no text of their own, so a dash marks their place and the comparison
		// covers the grouping too.
		texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
	}
	EXPECT_EQ(texts, (QStringList{"立即播放", "收藏资源", "举报资源", "-", "复制链接", "下载链接", "-", "导出结果"}));
	EXPECT_EQ(tree->popupMenu()->objectName(), QStringLiteral("popupMenu"));
	// With this policy Qt emits a signal for a context menu request and leaves showing the menu to
	// the code connected to it.
	EXPECT_EQ(tree->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST_F(ResultTreeTest, EmptySelectionActsOnNoLinks)
{
	auto tree = makeTree();
	insert(*tree, makeResult(QStringLiteral("a.avi"), 1, 1, CategoryVideo));
	tree->clearSelection();
	tree->playerCurrentItem();
	tree->favoriteCurrentItem();
	menuAction(*tree, QStringLiteral("feedbackSexAction"))->trigger();
	// Reports are queued, so the events have to run before an empty list proves that none was
	// made.
	QCoreApplication::processEvents();
	tree->downloadSelectedItem();
	EXPECT_TRUE(played.empty());
	EXPECT_TRUE(Favorite.isEmpty());
	EXPECT_TRUE(reports.empty());
	EXPECT_TRUE(agent.tasks.isEmpty());
	EXPECT_EQ(agent.commits, 1) << "an empty download still reaches the agent";
}

} // namespace
