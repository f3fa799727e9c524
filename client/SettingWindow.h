#ifndef CLIENT_SETTINGWINDOW_H
#define CLIENT_SETTINGWINDOW_H

// SettingWindow: the options dialog (object name "settingWindow", 700 x 450,
// not resizable). It edits four setting values (Settings.h): PlayChannel,
// AutoStart, SaveHistory and DoubleClick. The controls change nothing by
// themselves: OK stores what they show, writes or removes the autostart
// entry "Quillmoor" (AutoStart.h) and hides the window; Cancel, the title
// bar's close button or any other close puts the stored values back into
// the controls. The main window creates it once and shows it again on every
// request. GUI thread only.
//
// Button ids: the values of PlayChannel and DoubleClick (PlayChannelValue,
// DoubleClickValue).

#include "BaseWindow.h"

class Content;
class QButtonGroup;
class QCheckBox;
class QCloseEvent;
class QEvent;
class QPaintEvent;
class QPushButton;
class StatusBar;
class TitleBar;

class SettingWindow : public BaseWindow {
	Q_OBJECT

public:
	explicit SettingWindow(QWidget* parent = nullptr);
	~SettingWindow() override;

public slots:
	// OK: the controls into the setting values, the autostart entry, hide.
	void on_okButton_cliecked();
	// Cancel and the title bar's close button: the stored values back, hide.
	void on_cancelButton_cliecked();

protected:
	// Eats double-clicks on the title bar (no maximising).
	bool eventFilter(QObject* watched, QEvent* event) override;
	void paintEvent(QPaintEvent* event) override;
	// Every close, also one from the window manager, shows the stored
	// values again.
	void closeEvent(QCloseEvent* event) override;

private:
	// Every control shows the stored setting value again.
	void showStoredOptions();

	TitleBar* titleBar;
	Content* content;
	StatusBar* statusBar;
	QCheckBox* autoStartCheckBox;
	QCheckBox* saveHistoryCheckBox;
	QButtonGroup* playChannelButtonGroup; // object name "playChannelButtonGroup"
	QButtonGroup* doubleClickButtonGroup; // object name "doubleClickButtonGroup"
	QPushButton* okButton;
	QPushButton* cancelButton;
};

#endif
