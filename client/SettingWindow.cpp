/*
 * Builds the options dialog and moves four setting values between the global variables and its
 * controls. showStoredOptions copies the values into the controls, at construction and on each
 * close; the OK slot copies them the other way. Cancelling therefore needs no code of its own: it
 * just closes, and closeEvent overwrites whatever was changed. OK has to store before it closes,
 * because the same closeEvent runs then as well.
 */
#include "SettingWindow.h"

#include "AutoStart.h"
#include "Content.h"
#include "ProgramInfo.h"
#include "Settings.h"
#include "SettingsWriter.h"
#include "SkinnedPaint.h"
#include "StatusBar.h"
#include "TitleBar.h"
#include "WindowShape.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The checked id, or `current` when no button is checked (a stored value
// that no button stands for stays as it is).
int checkedIdOr(const QButtonGroup* group, int current)
{
	// checkedId() is -1 when nothing is checked: with current 7 and no checked button the result
	// is 7. Button ids must therefore not be negative, or a checked one would be taken for none.
	const int id = group->checkedId();
	return id < 0 ? current : id;
}

} // namespace

SettingWindow::SettingWindow(QWidget* parent)
	: BaseWindow(parent)
{
	setObjectName(QStringLiteral("settingWindow"));
	setFixedSize(700, 450);

	// The shape comes first, since the group boxes and dialog buttons below are created inside its
	// content widget.
	const WindowShape shape = buildFixedWindowShape(this);
	titleBar = shape.titleBar;
	content = shape.content;
	statusBar = shape.statusBar;
	// The close button shares the Cancel slot, so both discard changes in the same way.
	connect(titleBar->closeButton, &QToolButton::clicked, this, &SettingWindow::on_cancelButton_cliecked);

	auto* channelBox = new QGroupBox(QStringLiteral("播放通道"), content);
	auto* channelLayout = new QVBoxLayout(channelBox);
	channelLayout->setSpacing(20);
	channelLayout->setContentsMargins(40, 20, 40, 20);
	playChannelButtonGroup = buildRadioGroup(this, "playChannelButtonGroup",
		{{PlayChannelCloud, QStringLiteral("迅雷通道（完整播放需迅雷白金VIP，普通会员只可预览）")},
			{PlayChannelQQ, QStringLiteral("QQ通道（近期开通）")},
			{PlayChannelFree, QStringLiteral("免费通道（免费，但不稳定）")}},
		channelBox, channelLayout);

	auto* systemBox = new QGroupBox(QStringLiteral("系统设置"), content);
	auto* systemLayout = new QVBoxLayout(systemBox);
	systemLayout->setSpacing(20);
	systemLayout->setContentsMargins(40, 20, 40, 20);
	autoStartCheckBox = new QCheckBox(QStringLiteral("开机自动运行"), systemBox);
	autoStartCheckBox->setObjectName(QStringLiteral("autoStartCheckBox"));
	saveHistoryCheckBox = new QCheckBox(QStringLiteral("保存搜索记录"), systemBox);
	saveHistoryCheckBox->setObjectName(QStringLiteral("saveHistoryCheckBox"));
	systemLayout->addWidget(autoStartCheckBox);
	systemLayout->addWidget(saveHistoryCheckBox);
	auto* doubleClickRow = new QHBoxLayout;
	doubleClickRow->setSpacing(10);
	doubleClickRow->setContentsMargins(0, 0, 0, 0);
	auto* doubleClickLabel = new QLabel(QStringLiteral("双击操作："), systemBox);
	doubleClickLabel->setObjectName(QStringLiteral("blackLabel"));
	doubleClickRow->addWidget(doubleClickLabel);
	doubleClickButtonGroup = buildRadioGroup(this, "doubleClickButtonGroup",
		{{DoubleClickPlay, QStringLiteral("播放")}, {DoubleClickDownload, QStringLiteral("下载")},
			{DoubleClickCopy, QStringLiteral("复制")}},
		systemBox, doubleClickRow);
	// The stretch takes the spare width, so the label and its radio buttons stay together at the
	// left.
	doubleClickRow->addStretch();
	systemLayout->addLayout(doubleClickRow);

	// Created without a parent; adding it to contentLayout below hands over its ownership.
	auto* groupLayout = new QVBoxLayout;
	groupLayout->setSpacing(10);
	groupLayout->setContentsMargins(40, 30, 40, 30);
	groupLayout->addWidget(channelBox);
	groupLayout->addWidget(systemBox);

	const DialogButtons buttons = buildDialogButtons(content, QMargins(20, 0, 20, 0));
	okButton = buttons.ok;
	cancelButton = buttons.cancel;
	connect(okButton, &QPushButton::clicked, this, &SettingWindow::on_okButton_cliecked);
	connect(cancelButton, &QPushButton::clicked, this, &SettingWindow::on_cancelButton_cliecked);
	QHBoxLayout* buttonRow = buttons.row;

	auto* contentLayout = new QVBoxLayout(content);
	contentLayout->setSpacing(10);
	contentLayout->setContentsMargins(0, 0, 0, 0);
	contentLayout->addLayout(groupLayout);
	contentLayout->addLayout(buttonRow);
	contentLayout->addStretch();

	// This comes last because it needs all the controls to exist. It reads the setting values as
	// they are now, so settings loaded later would not show until the next close.
	showStoredOptions();
}

SettingWindow::~SettingWindow() = default;

void SettingWindow::on_okButton_cliecked()
{
	AutoStart = autoStartCheckBox->isChecked();
	SaveHistory = saveHistoryCheckBox->isChecked();
	// The present value serves as the fallback, so pressing OK with no channel checked does not
	// replace it.
	PlayChannel = checkedIdOr(playChannelButtonGroup, PlayChannel);
	DoubleClick = checkedIdOr(doubleClickButtonGroup, DoubleClick);
	// Called after all four values are assigned, so whatever it reads from them is the complete
	// new set.
	settingsChanged();
	// Called on every OK, with the box on or off, so clearing the box also reaches the autostart
	// entry.
	setAutoStart(programName(), AutoStart);
	// closeEvent now copies the values just stored back into the controls, which changes nothing
	// the user sees.
	close();
}

void SettingWindow::on_cancelButton_cliecked()
{
	// closeEvent puts the stored values back.
	close();
}

void SettingWindow::showStoredOptions()
{
	autoStartCheckBox->setChecked(AutoStart);
	saveHistoryCheckBox->setChecked(SaveHistory);
	// A stored number may match no button; the group is then expected to have none checked, the
	// case checkedIdOr covers on OK.
	checkOnlyButton(playChannelButtonGroup, PlayChannel);
	checkOnlyButton(doubleClickButtonGroup, DoubleClick);
}

bool SettingWindow::eventFilter(QObject* watched, QEvent* event)
{
	// A double click on the title bar stops here with true; other events get the base class's
	// answer.
	return isTitleBarDoubleClick(watched, event, titleBar) || BaseWindow::eventFilter(watched, event);
}

void SettingWindow::paintEvent(QPaintEvent* event)
{
	paintSkinned(*this, event);
}

void SettingWindow::closeEvent(QCloseEvent* event)
{
	// Every close cancels what OK did not store; after OK the stored values
	// are the ones shown.
	showStoredOptions();
	BaseWindow::closeEvent(event);
}
