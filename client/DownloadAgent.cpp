#include "DownloadAgent.h"

#include "MessageWindow.h"

namespace {

// Kept for the whole run, as the agent object it stands for.
std::unique_ptr<DownloadAgent>& agentSlot()
{
	static std::unique_ptr<DownloadAgent> agent;
	return agent;
}

} // namespace

DownloadAgent* downloadAgent()
{
	return agentSlot().get();
}

void setDownloadAgent(std::unique_ptr<DownloadAgent> agent)
{
	agentSlot() = std::move(agent);
}

HandOverResult handOverLinks(DownloadAgent* agent, const QStringList& links)
{
	if (!agent) {
		return HandOverResult::NoAgent;
	}
	// After a refused link the agent's state is unknown: hand over nothing
	// more and do not commit a half request.
	for (const QString& link : links) {
		if (!agent->addTask(link)) {
			return HandOverResult::Failed;
		}
	}
	return agent->commitTasks() ? HandOverResult::Done : HandOverResult::Failed;
}

void downloadLinks(const QStringList& links)
{
	switch (handOverLinks(downloadAgent(), links)) {
	case HandOverResult::Done:
		break;
	case HandOverResult::NoAgent:
		MessageWindow::instance().showMessage(QStringLiteral("提示"),
		                                      QStringLiteral("请安装迅雷再下载。"));
		break;
	case HandOverResult::Failed:
		MessageWindow::instance().showMessage(QStringLiteral("提示"),
		                                      QStringLiteral("下载工具未能接收下载链接。"));
		break;
	}
}
