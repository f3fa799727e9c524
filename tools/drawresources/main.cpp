// drawresources: draws every picture of the client's resource bundle into a
// build folder and writes the .qrc that compiles them, together with the
// hand-written style sheets, into the program.
//
//   drawresources --out <folder> --styles <folder with N.qss and common.qss>
//                 [--sheet <contact sheet .png>]
//
// Runs at build time on the offscreen platform; exits non-zero when a picture
// cannot be written or a style sheet is missing.

#include "GlyphPainter.h"
#include "SkinPainter.h"
#include "SkinTheme.h"

#include "platform/DataFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

struct Options {
	QString out;
	QString styles;
	QString sheet;
};

bool parseOptions(const QStringList& args, Options& options)
{
	for (int i = 1; i + 1 < args.size(); i += 2) {
		if (args[i] == "--out") {
			options.out = args[i + 1];
		} else if (args[i] == "--styles") {
			options.styles = args[i + 1];
		} else if (args[i] == "--sheet") {
			options.sheet = args[i + 1];
		} else {
			return false;
		}
	}
	return args.size() % 2 == 1 && !options.out.isEmpty() && !options.styles.isEmpty();
}

bool fail(const QString& message)
{
	std::fprintf(stderr, "drawresources: %s\n", qPrintable(message));
	return false;
}

// Written beside and renamed, so rcc never reads half a file.
bool writeFile(const QString& path, const QByteArray& data)
{
	std::string why;
	if (!platform::WriteFileAtomically(QFile::encodeName(path).toStdString(), data.toStdString(), std::nullopt, &why)) {
		return fail(QString::fromStdString(why));
	}
	return true;
}

bool savePicture(const QImage& image, const QString& path)
{
	if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
		return fail("cannot create the folder of " + path);
	}
	QByteArray png;
	QBuffer buffer(&png);
	if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
		return fail("cannot encode " + path);
	}
	return writeFile(path, png);
}

struct BundleEntry {
	QString prefix;  // "/Skin", "/Image", "/Icon"
	QString alias;   // name inside the prefix
	QString file;    // absolute path on disk
};

bool writeQrc(const QString& path, const std::vector<BundleEntry>& entries)
{
	QByteArray text;
	QTextStream out(&text, QIODevice::WriteOnly);
	out.setCodec("UTF-8");
	out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n";
	QString open;
	for (const BundleEntry& entry : entries) {
		if (entry.prefix != open) {
			if (!open.isEmpty()) {
				out << "</qresource>\n";
			}
			out << "<qresource prefix=\"" << entry.prefix << "\">\n";
			open = entry.prefix;
		}
		out << "  <file alias=\"" << entry.alias.toHtmlEscaped() << "\">" << entry.file.toHtmlEscaped() << "</file>\n";
	}
	if (!open.isEmpty()) {
		out << "</qresource>\n";
	}
	out << "</RCC>\n";
	out.flush();
	return writeFile(path, text);
}

// One page showing every skin and every image, each image once on a skin
// colour and once on white, for looking the set over.
QImage contactSheet(const std::vector<QImage>& skins, const std::vector<NamedImage>& images, const QImage& icon)
{
	const int skinColumns = 5;
	const QSize skinCell(272, 200);
	const int imageColumns = 8;
	const QSize imageCell(170, 84);
	const int skinRows = (static_cast<int>(skins.size()) + skinColumns - 1) / skinColumns;
	const int imageRows = (static_cast<int>(images.size()) + imageColumns - 1) / imageColumns;
	const int width = std::max(skinColumns * skinCell.width(), imageColumns * imageCell.width()) + 20;
	const int height = 10 + skinRows * skinCell.height() + 10 + imageRows * imageCell.height() + 140;
	QImage sheet(width, height, QImage::Format_RGB32);
	sheet.fill(QColor("#e9ecef"));
	QPainter p(&sheet);
	p.setRenderHint(QPainter::SmoothPixmapTransform);

	for (int i = 0; i < static_cast<int>(skins.size()); ++i) {
		const QPoint at(10 + (i % skinColumns) * skinCell.width(), 10 + (i / skinColumns) * skinCell.height());
		const QImage thumb = skins[i].scaledToWidth(skinCell.width() - 12, Qt::SmoothTransformation);
		p.drawImage(at + QPoint(6, 6), thumb);
	}
	const int imagesTop = 20 + skinRows * skinCell.height();
	for (int i = 0; i < static_cast<int>(images.size()); ++i) {
		const QPoint at(10 + (i % imageColumns) * imageCell.width(), imagesTop + (i / imageColumns) * imageCell.height());
		const QRect dark(at + QPoint(4, 4), QSize(imageCell.width() / 2 - 4, imageCell.height() - 8));
		const QRect white(dark.topRight() + QPoint(1, 0), dark.size());
		p.fillRect(dark, QColor("#27a0b2"));
		p.fillRect(white, Qt::white);
		const QImage& image = images[i].image;
		const int scale = image.height() > 40 ? 1 : 2;
		const QSize shown = image.size() * scale;
		for (const QRect& tile : {dark, white}) {
			p.drawImage(QRect(tile.center() - QPoint(shown.width() / 2, shown.height() / 2), shown), image);
		}
	}
	p.drawImage(QPoint(10, height - 135), icon.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
	return sheet;
}

bool run(const Options& options)
{
	const QDir out(options.out);
	const QDir styles(options.styles);
	std::vector<BundleEntry> entries;

	std::vector<QImage> skins;
	for (const SkinTheme& theme : skinThemes()) {
		const QString name = QString::number(theme.number);
		skins.push_back(paintSkin(theme));
		const QString picture = out.absoluteFilePath("Skin/" + name + ".png");
		if (!savePicture(skins.back(), picture)) {
			return false;
		}
		entries.push_back({"/Skin", name + ".png", picture});
		entries.push_back({"/Skin", name + ".qss", styles.absoluteFilePath(name + ".qss")});
	}
	entries.push_back({"/Skin", "common.qss", styles.absoluteFilePath("common.qss")});

	const std::vector<NamedImage> images = drawImages();
	for (const NamedImage& image : images) {
		const QString picture = out.absoluteFilePath("Image/" + image.name);
		if (!savePicture(image.image, picture)) {
			return false;
		}
		entries.push_back({"/Image", image.name, picture});
	}

	for (int size : kIconSizes) {
		const QString name = QString("quillmoor_%1.png").arg(size);
		const QString picture = out.absoluteFilePath("Icon/" + name);
		if (!savePicture(drawApplicationIcon(size), picture)) {
			return false;
		}
		entries.push_back({"/Icon", name, picture});
	}

	for (const BundleEntry& entry : entries) {
		if (!QFileInfo(entry.file).isFile()) {
			return fail("missing " + entry.file);
		}
	}
	if (!options.sheet.isEmpty() && !savePicture(contactSheet(skins, images, drawApplicationIcon(256)), options.sheet)) {
		return false;
	}
	return writeQrc(out.absoluteFilePath("quillmoor_bundle.qrc"), entries);
}

} // namespace

int main(int argc, char** argv)
{
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
		qputenv("QT_QPA_PLATFORM", "offscreen");
	}
	QGuiApplication app(argc, argv);
	Options options;
	if (!parseOptions(app.arguments(), options)) {
		std::fprintf(stderr, "usage: drawresources --out <folder> --styles <folder> [--sheet <file.png>]\n");
		return 2;
	}
	return run(options) ? 0 : 1;
}
