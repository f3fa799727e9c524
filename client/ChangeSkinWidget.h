#ifndef CLIENT_CHANGESKINWIDGET_H
#define CLIENT_CHANGESKINWIDGET_H

// ChangeSkinWidget: one thumbnail of the skin window (140 x 160, pointing-hand
// cursor): the skin's picture scaled to 100 x 65, its name and the button
// "使用此皮肤". The button, or a left press and a release inside the widget,
// emits useSkin with the skin shown; a release outside does nothing. While
// the mouse is over it a thin rounded outline is drawn. GUI thread only.

#include <QString>
#include <QWidget>

class QEvent;
class QLabel;
class QMouseEvent;
class QPaintEvent;
class QPushButton;

class ChangeSkinWidget : public QWidget {
	Q_OBJECT

public:
	explicit ChangeSkinWidget(QWidget* parent = nullptr);
	~ChangeSkinWidget() override;

	// The skin path last given to showSkin (empty before).
	const QString& skinPath() const { return path; }

signals:
	void useSkin(QString path);

public slots:
	// Shows the picture found at `path` (a resource path without extension)
	// and `name`, and keeps the path for useSkin.
	void showSkin(QString path, QString name);
	void on_useSkinPushButton_clicked();

protected:
	void mousePressEvent(QMouseEvent* event) override;
	void mouseReleaseEvent(QMouseEvent* event) override;
	void enterEvent(QEvent* event) override;
	void leaveEvent(QEvent* event) override;
	void paintEvent(QPaintEvent* event) override;

private:
	QLabel* previewLabel;
	QLabel* nameLabel; // object name "blackLabel"
	QPushButton* useSkinPushButton; // object name "useSkinButton"
	QString path;
	bool pressed = false;
	bool hovered = false;
};

#endif
