// A busy search in one result tab, beside a bare QTreeWidget doing the same
// work, so the ratio is read from one run: 10,000 results delivered until
// all are shown (50 per turn of the event loop, as a few answer datagrams
// bring them), and a name filter set and cleared over them (against the bare
// tree hiding and showing the same rows). Every figure includes the event
// loop turn that lays out and paints the list. Arg skin 1 runs both sides
// under the style sheets of the skin the program starts with, as a user
// sees them; 0 under none.

#include "client/ClientFunctions.h"
#include "client/KadFacade.h"
#include "client/KadResult.h"
#include "client/ResultTabWidget.h"
#include "client/ResultTree.h"
#include "client/Settings.h"
#include "shared/resources/ClientResources.h"

#include <QApplication>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVector>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Results the engine delivers between two turns of the event loop.
const int kResultsPerTurn = 50;
// Matches about one name in nine of makeResults.
const QString kNameFilter = QStringLiteral("第1");

// Every search is accepted under one id.
class AcceptingFacade : public KadFacade {
public:
	void Init(SearchResultCallback) override {}
	void SetSearchEndedCallback(SearchEndedCallback) override {}
	int Search(const char*, void*) override { return 1; }
	void Stop(int) override {}
	bool Connect() override { return true; }
	void Close() override {}
};

QVector<KadResult> makeResults(int count)
{
	const char* extensions[] = {".mkv", ".avi", ".mp3", ".srt", ".rar", ".txt", ".xyz"};
	QVector<KadResult> results;
	results.reserve(count);
	for (int i = 0; i < count; ++i) {
		KadResult result;
		result.number = i + 1;
		result.name = QStringLiteral("影片第%1集").arg(i) + QLatin1String(extensions[i % 7]);
		result.size = uint64_t(i) * 7340032u;
		result.category = fileCategory(result.name);
		result.popularity = uint32_t(i % 97);
		result.link = QStringLiteral("ed2k://|file|%1|%2|0123456789ABCDEF0123456789ABCDEF|/")
			.arg(result.name, QString::number(result.size));
		results.append(result);
	}
	return results;
}

// The skin's style sheets over the whole application while it lives, or none.
class SkinScope {
public:
	explicit SkinScope(bool skinned)
		: m_skinned(skinned)
	{
		if (m_skinned) {
			loadStyleSheet(SkinName + QStringLiteral(".qss"));
		}
	}
	~SkinScope()
	{
		if (m_skinned) {
			qApp->setStyleSheet(QString());
		}
	}
	SkinScope(const SkinScope&) = delete;
	SkinScope& operator=(const SkinScope&) = delete;

private:
	bool m_skinned;
};

void settle()
{
	QCoreApplication::processEvents();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The reference: a plain QTreeWidget with the same columns and texts, each
// row inserted at its place by number, no row buttons.
class BareTree : public QTreeWidget {
public:
	BareTree()
	{
		setHeaderLabels({QStringLiteral("编号"), QStringLiteral("名称"), QStringLiteral("大小"),
			QStringLiteral("格式"), QStringLiteral("热度"), QStringLiteral("操作")});
		setRootIsDecorated(false);
		setUniformRowHeights(true);
		setSelectionBehavior(QAbstractItemView::SelectRows);
		setSelectionMode(QAbstractItemView::ExtendedSelection);
		setAlternatingRowColors(true);
		header()->setStretchLastSection(false);
		header()->setSectionResizeMode(1, QHeaderView::Stretch);
		resize(1000, 600);
		show();
	}

	void insertSorted(const KadResult& result)
	{
		auto* item = new QTreeWidgetItem;
		const QString number = QString::number(result.number);
		item->setText(0, number);
		item->setData(0, Qt::UserRole, number);
		item->setText(1, result.name);
		item->setData(1, Qt::UserRole, result.link);
		item->setText(2, fileSizeText(result.size));
		item->setData(2, Qt::UserRole, qulonglong(result.size));
		item->setText(3, result.category);
		item->setText(4, QString::number(result.popularity));
		item->setData(4, Qt::UserRole, uint(result.popularity));
		int low = 0;
		int high = topLevelItemCount();
		while (low < high) {
			const int middle = low + (high - low) / 2;
			if (topLevelItem(middle)->data(0, Qt::UserRole).toLongLong() < result.number) {
				low = middle + 1;
			} else {
				high = middle;
			}
		}
		insertTopLevelItem(low, item);
	}

	void hideRowsWithout(const QString& text)
	{
		for (int row = 0; row < topLevelItemCount(); ++row) {
			QTreeWidgetItem* item = topLevelItem(row);
			item->setHidden(!text.isEmpty() && !item->text(1).contains(text));
		}
	}
};

// Delivers every result, kResultsPerTurn between two turns of the loop.
template <typename Deliver>
void deliverAll(const QVector<KadResult>& results, Deliver deliver)
{
	for (int i = 0; i < results.size(); ++i) {
		deliver(results[i]);
		if ((i + 1) % kResultsPerTurn == 0) {
			QCoreApplication::processEvents();
		}
	}
	QCoreApplication::processEvents();
}

std::unique_ptr<ResultTabWidget> openTab()
{
	auto tabs = std::make_unique<ResultTabWidget>();
	tabs->resize(1000, 600);
	tabs->show();
	tabs->addSearch(QStringLiteral("影片"));
	settle();
	return tabs;
}

void BM_DeliverResultsIntoOneTab(benchmark::State& state)
{
	const QVector<KadResult> results = makeResults(int(state.range(0)));
	const SkinScope skin(state.range(1) == 1);
	for (auto _ : state) {
		state.PauseTiming();
		std::unique_ptr<ResultTabWidget> tabs = openTab();
		state.ResumeTiming();

		deliverAll(results, [&tabs](const KadResult& result) { tabs->dispatchResult(1, result); });

		state.PauseTiming();
		tabs.reset();
		settle();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * results.size());
}

void BM_BareTreeSortedInsert(benchmark::State& state)
{
	const QVector<KadResult> results = makeResults(int(state.range(0)));
	const SkinScope skin(state.range(1) == 1);
	for (auto _ : state) {
		state.PauseTiming();
		auto tree = std::make_unique<BareTree>();
		settle();
		state.ResumeTiming();

		deliverAll(results, [&tree](const KadResult& result) { tree->insertSorted(result); });

		state.PauseTiming();
		tree.reset();
		settle();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * results.size());
}

// Times a change of the name filter over all rows (`apply` sets it): with
// arg 1 at 0 from none to kNameFilter, at 1 from kNameFilter to none.
template <typename Apply>
void timeNameFilterChange(benchmark::State& state, Apply apply)
{
	const bool clearing = state.range(1) == 1;
	for (auto _ : state) {
		state.PauseTiming();
		apply(clearing ? kNameFilter : QString());
		settle();
		state.ResumeTiming();

		apply(clearing ? QString() : kNameFilter);
		settle();
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_NameFilterOverAllResults(benchmark::State& state)
{
	const QVector<KadResult> results = makeResults(int(state.range(0)));
	const SkinScope skin(state.range(2) == 1);
	std::unique_ptr<ResultTabWidget> tabs = openTab();
	deliverAll(results, [&tabs](const KadResult& result) { tabs->dispatchResult(1, result); });
	settle();
	timeNameFilterChange(state, [&tabs](const QString& text) { tabs->setFilter(text, {}); });
}

void BM_BareRowHide(benchmark::State& state)
{
	const QVector<KadResult> results = makeResults(int(state.range(0)));
	const SkinScope skin(state.range(2) == 1);
	BareTree tree;
	deliverAll(results, [&tree](const KadResult& result) { tree.insertSorted(result); });
	settle();
	timeNameFilterChange(state, [&tree](const QString& text) { tree.hideRowsWithout(text); });
}

BENCHMARK(BM_DeliverResultsIntoOneTab)
	->Unit(benchmark::kMillisecond)
	->Iterations(3)
	->ArgNames({"rows", "skin"})
	->ArgsProduct({{1000, 10000}, {0, 1}});
BENCHMARK(BM_BareTreeSortedInsert)
	->Unit(benchmark::kMillisecond)
	->Iterations(3)
	->ArgNames({"rows", "skin"})
	->ArgsProduct({{1000, 10000}, {0, 1}});
BENCHMARK(BM_NameFilterOverAllResults)
	->Unit(benchmark::kMillisecond)
	->Iterations(6)
	->ArgNames({"rows", "clear", "skin"})
	->ArgsProduct({{1000, 10000}, {0, 1}, {0, 1}});
BENCHMARK(BM_BareRowHide)
	->Unit(benchmark::kMillisecond)
	->Iterations(6)
	->ArgNames({"rows", "clear", "skin"})
	->ArgsProduct({{1000, 10000}, {0, 1}, {0, 1}});

} // namespace

int main(int argc, char** argv)
{
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
		qputenv("QT_QPA_PLATFORM", "offscreen");
	}
	QApplication app(argc, argv);
	initClientResources();
	AcceptingFacade facade;
	setKadFacade(&facade);
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	setKadFacade(nullptr);
	return 0;
}
