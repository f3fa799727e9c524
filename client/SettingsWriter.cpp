/*
 * Funnels every settingsChanged() call to the writer built last, held in a file-local pointer,
 * where a timer gathers the calls into one write.
 */
#include "SettingsWriter.h"

#include "Settings.h"

#include <QTimer>

#include <utility>

namespace {

SettingsWriter* programWriter = nullptr;

} // namespace

SettingsWriter::SettingsWriter(QString path, QObject* parent)
	: QObject(parent)
	, m_path(std::move(path))
	, m_timer(new QTimer(this))
{
	m_timer->setSingleShot(true);
	m_timer->setInterval(DelayMs);
	connect(m_timer, &QTimer::timeout, this, &SettingsWriter::writeNow);
	programWriter = this;
}

SettingsWriter::~SettingsWriter()
{
	// A writer built later may have taken the place; then its registration must survive.
	if (programWriter == this) {
		programWriter = nullptr;
	}
}

void SettingsWriter::schedule()
{
	// Restarting a running timer would let a steady stream of changes put the write off without
	// end.
	if (!m_timer->isActive()) {
		m_timer->start();
	}
}

bool SettingsWriter::isPending() const
{
	return m_timer->isActive();
}

bool SettingsWriter::writeNow()
{
	m_timer->stop();
	return saveSettingsFile(m_path);
}

void settingsChanged()
{
	if (programWriter) {
		programWriter->schedule();
	}
}
