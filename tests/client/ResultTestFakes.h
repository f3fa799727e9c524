/*
 * Replaces what the result widgets reach outside themselves with recorders, so a test can drive a
 * widget and then read what it asked for. SetUp registers the fakes and hooks through global
 * setters, and TearDown removes them again. The hooks capture the fixture and write into its
 * vectors, so they must not outlive it. Global settings are saved before a test and put back
 * afterwards, which keeps tests independent of each other. Answers are steered by plain fields
 * that a test sets before it acts: kad.refuse, kad.nextId, answerMessages and exportPath.
 */
#ifndef TESTS_CLIENT_RESULTTESTFAKES_H
#define TESTS_CLIENT_RESULTTESTFAKES_H

// What the result tab and result tree tests put around the widgets: a Kad
// facade that records searches, a download agent that records hand-overs,
// the message window answered without a user, the playback, export and
// report hooks recorded, and the setting values restored afterwards.

#include "client/DownloadAgent.h"
#include "client/KadFacade.h"
#include "client/KadResult.h"
#include "client/MessageWindow.h"
#include "client/ResultTree.h"
#include "client/Settings.h"
#include "shared/resources/ClientResources.h"

#include <QApplication>
#include <QClipboard>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class FakeKadFacade : public KadFacade {
public:
	void Init(SearchResultCallback) override {}
	void SetSearchEndedCallback(SearchEndedCallback) override {}
	int Search(const char* keyword, void*) override
	{
		searches.emplace_back(keyword);
		// A refused search is still recorded, but it uses up no id: after a refusal the next
		// accepted search gets the id it would have had anyway.
		return refuse ? -1 : nextId++;
	}
	void Stop(int searchId) override { stopped.push_back(searchId); }
	bool Connect() override { return true; }
	void Close() override {}

	std::vector<std::string> searches;
	std::vector<int> stopped;
	int nextId = 1;
	bool refuse = false;
};

// Kept apart from the agent because the agent is given away to setDownloadAgent; the fixture owns
// the log and can read it at any time.
struct AgentLog {
	QStringList tasks;
	int commits = 0;
};

class RecordingAgent : public DownloadAgent {
public:
	explicit RecordingAgent(AgentLog& log) : m_log(log) {}
	bool addTask(const QString& link) override
	{
		m_log.tasks.append(link);
		return true;
	}
	bool commitTasks() override
	{
		++m_log.commits;
		return true;
	}

private:
	// Refers to the fixture's log, which must outlive the agent; TearDown replaces the agent while
	// the log still exists.
	AgentLog& m_log;
};

struct ShownMessage {
	QString title;
	QString text;
	bool withCancel;
};

struct PlayedLink {
	QString title;
	QString link;
};

struct ExportRequest {
	QString caption;
	QString startName;
	QString filter;
};

class ResultWidgetFixture : public ::testing::Test {
protected:
	void SetUp() override
	{
		initClientResources();
		setKadFacade(&kad);
		setDownloadAgent(std::make_unique<RecordingAgent>(agent));
		// Answers the window from inside the hook, so no test waits for a user. The message is
		// recorded first.
		MessageWindow::setShownHook([this](MessageWindow& window, const MessageWindow::Message& message) {
			messages.push_back({message.title, message.text, message.withCancel});
			if (answerMessages) {
				window.accept();
			} else {
				window.reject();
			}
		});
		ResultTreeWidget::setPlayHandler([this](const QString& title, const QString& link) {
			played.push_back({title, link});
		});
		ResultTreeWidget::setSaveFileNameProvider(
			[this](QWidget*, const QString& caption, const QString& startName, const QString& filter) {
				exports.push_back({caption, startName, filter});
				// Stands for the path picked in the save dialog; left empty, it acts as a
				// cancelled dialog.
				return exportPath;
			});
		ResultTreeWidget::setFeedbackHandler([this](int type, const QString& text) {
			reports.emplace_back(type, text);
		});
		savedDoubleClick = DoubleClick;
		savedHistory = History;
		savedFavorite = Favorite;
		// Cleared after saving, so tests start from empty lists whatever the settings held.
		History.clear();
		Favorite.clear();
		QGuiApplication::clipboard()->clear();
	}

	void TearDown() override
	{
		ResultTreeWidget::setFeedbackHandler(nullptr);
		ResultTreeWidget::setSaveFileNameProvider(nullptr);
		ResultTreeWidget::setPlayHandler(nullptr);
		MessageWindow::setShownHook(nullptr);
		setDownloadAgent(nullptr);
		setKadFacade(nullptr);
		DoubleClick = savedDoubleClick;
		History = savedHistory;
		Favorite = savedFavorite;
	}

	static KadResult makeResult(const QString& name, uint64_t size = 1000, uint32_t popularity = 1,
		const QString& category = QString())
	{
		KadResult result;
		result.name = name;
		result.size = size;
		result.popularity = popularity;
		result.category = category;
		// The hash is the same for every result made here, so two results of equal size differ in
		// name and link but not in hash and size. A test that tells results apart by hash has to
		// set its own.
		result.hash = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
		// The three values are filled in by a single arg call, so a name that itself contains %2
		// is not expanded a second time.
		result.link = QStringLiteral("ed2k://|file|%1|%2|%3|/").arg(name, QString::number(size), result.hash);
		return result;
	}

	FakeKadFacade kad;
	AgentLog agent;
	std::vector<ShownMessage> messages;
	bool answerMessages = true;
	std::vector<PlayedLink> played;
	std::vector<ExportRequest> exports;
	QString exportPath;
	std::vector<std::pair<int, QString>> reports;

private:
	int savedDoubleClick = 0;
	QStringList savedHistory;
	QStringList savedFavorite;
};

#endif
