/*
 * Hands out panes through a replaceable factory: the installed one, or else one that wraps a new
 * WebAxWidget. The pane and its widget have different owners, so the pane keeps the signal
 * connection and cuts it itself.
 */
#include "BrowserPane.h"

#include "browser/WebAxWidget.h"

#include <QWidget>

#include <utility>

namespace {

BrowserPaneFactory& installedFactory()
{
	static BrowserPaneFactory factory;
	return factory;
}

// The program's pane: a WebAxWidget.
class WebAxPane : public BrowserPane {
public:
	explicit WebAxPane(QWidget* window)
		: m_widget(new WebAxWidget(window))
	{
		m_widget->setObjectName(QStringLiteral("webAxWidget"));
	}
	// The window owns the widget, which may outlive the pane; without this the handler could still
	// run afterwards.
	~WebAxPane() override { QObject::disconnect(m_documentComplete); }

	QWidget* widget() const override { return m_widget; }
	void navigate(const QString& address) override { m_widget->navigate(address); }
	void setExternalName(const QString& name) override { m_widget->setExternalName(name); }
	QString urlCookies(const QString& address) const override { return WebAxWidget::urlCookies(address); }
	void setDocumentCompleteHandler(std::function<void()> handler) override
	{
		// Drops the earlier handler first, so a finished document never runs two.
		QObject::disconnect(m_documentComplete);
		m_documentComplete = QObject::connect(m_widget, &WebAxWidget::DocumentComplete, m_widget, std::move(handler));
	}

private:
	WebAxWidget* m_widget; // owned by the window
	QMetaObject::Connection m_documentComplete;
};

} // namespace

BrowserPaneFactory browserPaneFactory()
{
	if (installedFactory()) {
		return installedFactory();
	}
	return [](QWidget* window) -> std::unique_ptr<BrowserPane> { return std::make_unique<WebAxPane>(window); };
}

void setBrowserPaneFactory(BrowserPaneFactory factory)
{
	installedFactory() = std::move(factory);
}
