// A busy search in one result tab: 10,000 results delivered until all are
// shown (50 per turn of the event loop, as a few answer datagrams bring
// them), and a category filter change that rebuilds the rows over them.

#include "client/ClientFunctions.h"
#include "client/KadFacade.h"
#include "client/KadResult.h"
#include "client/ResultTabWidget.h"
#include "client/ResultTree.h"
#include "client/resources/ClientResources.h"

#include <QApplication>
#include <QVector>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Results the engine delivers between two turns of the event loop.
const int kResultsPerTurn = 50;


// Every search is accepted under one id.
class AcceptingFacade : public KadFacade {
public:
	void Init(SearchResultCallback) override {}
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

void BM_DeliverResultsIntoOneTab(benchmark::State& state)
{
	const int count = int(state.range(0));
	const QVector<KadResult> results = makeResults(count);
	for (auto _ : state) {
		state.PauseTiming();
		auto tabs = std::make_unique<ResultTabWidget>();
		tabs->resize(1000, 600);
		tabs->show();
		tabs->addSearch(QStringLiteral("影片"));
		QCoreApplication::processEvents();
		state.ResumeTiming();

		// Results come a few datagrams at a time; the event loop runs between.
		for (int i = 0; i < count; ++i) {
			tabs->dispatchResult(1, results[i]);
			if ((i + 1) % kResultsPerTurn == 0) {
				QCoreApplication::processEvents();
			}
		}
		QCoreApplication::processEvents();

		state.PauseTiming();
		tabs.reset();
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * count);
}

void BM_FilterChangeOverAllResults(benchmark::State& state)
{
	const int count = int(state.range(0));
	const QVector<KadResult> results = makeResults(count);
	ResultTabWidget tabs;
	tabs.resize(1000, 600);
	tabs.show();
	tabs.addSearch(QStringLiteral("影片"));
	for (const KadResult& result : results) {
		tabs.dispatchResult(1, result);
	}
	QCoreApplication::processEvents();
	const QStringList video = {CategoryVideo, CategorySubtitle};
	bool filtered = false;
	for (auto _ : state) {
		filtered = !filtered;
		tabs.setFilter(QString(), filtered ? video : QStringList());
		// The replaced row widgets go with the deferred deletes.
		QCoreApplication::processEvents();
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	}
	state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_DeliverResultsIntoOneTab)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1000)->Arg(10000);
BENCHMARK(BM_FilterChangeOverAllResults)->Unit(benchmark::kMillisecond)->Iterations(6)->Arg(1000)->Arg(10000);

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
