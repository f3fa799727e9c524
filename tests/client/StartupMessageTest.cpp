// The Kad host's start-up problem box.

#include "StartupMessage.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

// Shows the box for real and inspects it from inside: showStartupProblem() does not return while
// the box is open, so a zero timer queued beforehand runs in the box's own event loop, copies its
// properties into seen and clicks OK. The checks follow once the call has returned.
TEST(StartupMessage, ShowsTheTextInAModalBoxWithoutParent)
{
	struct Seen {
		bool found = false;
		QString title;
		QString text;
		Qt::TextFormat format = Qt::AutoText;
		// Starts as the opposite of what is expected, like format and modality, so a value that
		// was never copied fails.
		bool hasParent = true;
		Qt::WindowModality modality = Qt::NonModal;
		QMessageBox::StandardButtons buttons;
	} seen;
	QTimer::singleShot(0, [&seen] {
		QMessageBox* box = nullptr;
		for (QWidget* widget : QApplication::topLevelWidgets()) {
			if (widget->isVisible() && qobject_cast<QMessageBox*>(widget)) {
				box = static_cast<QMessageBox*>(widget);
			}
		}
		if (!box) {
			return;
		}
		seen.found = true;
		seen.title = box->windowTitle();
		seen.text = box->text();
		seen.format = box->textFormat();
		seen.hasParent = box->parentWidget() != nullptr;
		seen.modality = box->windowModality();
		seen.buttons = box->standardButtons();
		// Ends the box and lets showStartupProblem() return.
		box->button(QMessageBox::Ok)->click();
	});
	// Never left waiting for a user, should the box not be found above.
	QTimer::singleShot(10000, [] {
		for (QWidget* widget : QApplication::topLevelWidgets()) {
			if (auto* box = qobject_cast<QMessageBox*>(widget)) {
				box->done(0);
			}
		}
	});
	// Texts from the engine are never markup.
	showStartupProblem("ReinitializeNetwork 失败.\r\n<b>UDP</b> port 4672 in use");

	ASSERT_TRUE(seen.found);
	EXPECT_EQ(seen.title, QStringLiteral("Message"));
	EXPECT_EQ(seen.text, QStringLiteral("ReinitializeNetwork 失败.\r\n<b>UDP</b> port 4672 in use"));
	EXPECT_EQ(seen.format, Qt::PlainText);
	EXPECT_FALSE(seen.hasParent);
	// Accepts window and application modality alike.
	EXPECT_NE(seen.modality, Qt::NonModal);
	EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}
