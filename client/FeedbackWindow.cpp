/*
 * Builds a form with a report type and a text, and passes the filled report to the service
 * manager. setFeedback() prepares the widgets before a showing, and the OK handler reads type and
 * text back from them, so no second copy of the report is kept. An accepted OK and Cancel both end
 * in close().
 */
#include "FeedbackWindow.h"

#include "Content.h"
#include "MainWindow.h"
#include "MessageWindow.h"
#include "ProgramInfo.h"
#include "SkinnedPaint.h"
#include "StatusBar.h"
#include "TitleBar.h"
#include "WindowShape.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

FeedbackWindow::FeedbackWindow(QWidget* parent)
	: BaseWindow(parent)
{
	setObjectName(QStringLiteral("feedbackWindow"));
	setFixedSize(700, 400);

	const WindowShape shape = buildFixedWindowShape(this);
	titleBar = shape.titleBar;
	content = shape.content;
	statusBar = shape.statusBar;

	auto* groupBox = new QGroupBox(QStringLiteral("问题反馈"), content);
	auto* typeRow = new QHBoxLayout;
	typeRow->setSpacing(10);
	typeRow->setContentsMargins(0, 0, 0, 0);
	// The button ids are the FeedbackType values; setFeedback() and the OK handler depend on that,
	// since they use ids as types.
	feedbackTypeButtonGroup = buildRadioGroup(this, "feedbackTypeButtonGroup",
		{{FeedbackBug, QStringLiteral("BUG报告")}, {FeedbackPornography, QStringLiteral("涉黄资源")},
			{FeedbackPiracy, QStringLiteral("盗版资源")}},
		groupBox, typeRow);
	typeRow->addStretch();
	feedbackTypeButtonGroup->button(FeedbackBug)->setChecked(true);
	connect(feedbackTypeButtonGroup, &QButtonGroup::idClicked, this,
		&FeedbackWindow::on_feedbackTypeButtonGroup_buttonClicked);

	feedbackContentPlainTextEdit = new QPlainTextEdit(groupBox);
	feedbackContentPlainTextEdit->setObjectName(QStringLiteral("feedbackContentPlainTextEdit"));
	feedbackContentPlainTextEdit->setFixedHeight(120);

	auto* form = new QFormLayout(groupBox);
	form->setSpacing(10);
	form->setContentsMargins(40, 30, 40, 30);
	// typeRow was made without a parent; adding it here hands it to the form.
	form->addRow(typeRow);
	form->addRow(feedbackContentPlainTextEdit);

	const DialogButtons buttons = buildDialogButtons(content, QMargins(20, 0, 20, 0));
	okButton = buttons.ok;
	cancelButton = buttons.cancel;
	connect(okButton, &QPushButton::clicked, this, &FeedbackWindow::on_okButton_cliecked);
	connect(cancelButton, &QPushButton::clicked, this, &FeedbackWindow::on_cancelButton_cliecked);
	QHBoxLayout* buttonRow = buttons.row;

	auto* groupLayout = new QVBoxLayout;
	groupLayout->setSpacing(10);
	groupLayout->setContentsMargins(40, 30, 40, 30);
	groupLayout->addWidget(groupBox);

	auto* contentLayout = new QVBoxLayout(content);
	contentLayout->setSpacing(20);
	contentLayout->setContentsMargins(0, 0, 0, 0);
	contentLayout->addLayout(groupLayout);
	contentLayout->addLayout(buttonRow);
	contentLayout->addStretch();
}

FeedbackWindow::~FeedbackWindow() = default;

void FeedbackWindow::setFeedback(int type, const QString& text)
{
	checkOnlyButton(feedbackTypeButtonGroup, type);
	for (QAbstractButton* button : feedbackTypeButtonGroup->buttons()) {
		// With the other buttons hidden the user cannot switch the type. A type that matches no id
		// would leave no button visible.
		button->setVisible(feedbackTypeButtonGroup->id(button) == type);
	}
	feedbackContentPlainTextEdit->setPlainText(text);
}

// Nothing to do on a click: the checked button is read when OK is pressed.
void FeedbackWindow::on_feedbackTypeButtonGroup_buttonClicked(int)
{
}

void FeedbackWindow::on_okButton_cliecked()
{
	const int type = feedbackTypeButtonGroup->checkedId();
	// Trimming makes a text of blanks and line breaks count as empty, and keeps outer white space
	// out of the report.
	const QString text = feedbackContentPlainTextEdit->toPlainText().trimmed();
	if (text.isEmpty()) {
		MessageWindow::instance().showMessage(QStringLiteral("提示"), QStringLiteral("请填写反馈内容。"), false);
		// Returns before close(), so the window stays open for the user to fill in.
		return;
	}
	if (theServiceManager) {
		// The method is found by name at run time, so its name and argument types must match the
		// receiver's; the compiler does not check them. The queued call copies its arguments and
		// returns at once, so the window closes without waiting for the report to be sent.
		QMetaObject::invokeMethod(theServiceManager, "SetFeedback", Qt::QueuedConnection,
			Q_ARG(QString, programVersion()), Q_ARG(int, type), Q_ARG(QString, text));
	}
	close();
}

void FeedbackWindow::on_cancelButton_cliecked()
{
	close();
}

bool FeedbackWindow::eventFilter(QObject* watched, QEvent* event)
{
	// Returning true swallows a double click on the title bar; other events go on to the base
	// class.
	return isTitleBarDoubleClick(watched, event, titleBar) || BaseWindow::eventFilter(watched, event);
}

void FeedbackWindow::paintEvent(QPaintEvent* event)
{
	paintSkinned(*this, event);
}
