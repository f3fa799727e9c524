#ifndef CLIENT_FEEDBACKWINDOW_H
#define CLIENT_FEEDBACKWINDOW_H

// FeedbackWindow: sends a problem report or a report about a search result
// to the web service (object name "feedbackWindow", 700 x 400, not
// resizable). The main window creates it once and calls setFeedback() before
// every showing; OK hands the report to theServiceManager (MainWindow.h) on
// its worker thread as a queued SetFeedback(version, type, text) call and
// hides the window; with no service manager the report goes nowhere. GUI
// thread only.
//
#include "BaseWindow.h"

#include <QString>

// Report types: the type group's button ids and the type number the web
// service gets.
enum FeedbackType : int {
	FeedbackBug = 0,         // "BUG报告", from the title bar's menu
	FeedbackPornography = 1, // "涉黄资源", reporting a result
	FeedbackPiracy = 2,      // "盗版资源", reporting a result
};

class Content;
class QButtonGroup;
class QEvent;
class QPaintEvent;
class QPlainTextEdit;
class QPushButton;
class StatusBar;
class TitleBar;

class FeedbackWindow : public BaseWindow {
	Q_OBJECT

public:
	explicit FeedbackWindow(QWidget* parent = nullptr);
	~FeedbackWindow() override;

	// Shows only the radio button of `type`, checked, and puts `text` into
	// the edit.
	void setFeedback(int type, const QString& text);

public slots:
	void on_feedbackTypeButtonGroup_buttonClicked(int id);
	void on_okButton_cliecked();
	void on_cancelButton_cliecked();

protected:
	bool eventFilter(QObject* watched, QEvent* event) override;
	void paintEvent(QPaintEvent* event) override;

private:
	TitleBar* titleBar;
	Content* content;
	StatusBar* statusBar;
	QPlainTextEdit* feedbackContentPlainTextEdit;
	QButtonGroup* feedbackTypeButtonGroup;
	QPushButton* okButton;
	QPushButton* cancelButton;
};

#endif
