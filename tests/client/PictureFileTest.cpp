// Skin pictures named by the settings: found with or without their suffix,
// refused before decoding when their header promises too many pixels, and
// refused without blocking when they are no regular file; the windows keep
// the picture of a skin once decoded and paint the plain frame for a refused
// one.

#include "client/PictureFile.h"
#include "client/BaseWindow.h"
#include "client/Settings.h"
#include "client/SkinnedPaint.h"
#include "shared/resources/ClientResources.h"

#include "NoBlockGuard.h"
#include "WarningRecorder.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Builds picture files in a temporary folder, from fully encoded images to bare headers that claim
// any size, and checks what readPictureFile and skinPicture make of them. The fixture stores bytes
// or creates a FIFO under a chosen name, and the tests then ask for that path with or without its
// suffix. A refusal shows as a null image together with one recorded warning that names the
// reason. Reads that could block run inside expectNoBlockOn. SkinName is global state shared with
// the window code, so the fixture saves it before a test and puts it back afterwards.
uint32_t crc32(const QByteArray& bytes)
{
	uint32_t crc = 0xFFFFFFFFu;
	for (char c : bytes) {
		crc ^= uint8_t(c);
		for (int bit = 0; bit < 8; ++bit) {
			// Subtracting the low bit from zero gives a mask: a set bit yields all ones and lets
			// the polynomial in, a clear bit yields 0 and leaves only the shift.
			crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
		}
	}
	return ~crc;
}

// A PNG whose header claims width x height; its data would never do.
QByteArray pngHeader(uint32_t width, uint32_t height)
{
	QByteArray png("\x89PNG\r\n\x1a\n", 8);
	QDataStream out(&png, QIODevice::Append);
	const auto chunk = [&out](const char* type, const QByteArray& data) {
		// The length field counts the data alone, but the checksum covers the type too: IHDR has
		// length 13 and a checksum over 17 bytes.
		const QByteArray typed = QByteArray(type) + data;
		out << uint32_t(data.size());
		out.writeRawData(typed.constData(), typed.size());
		out << crc32(typed);
	};
	QByteArray header;
	QDataStream fields(&header, QIODevice::WriteOnly);
	// QDataStream writes big-endian by default, which is the byte order PNG wants. Two 4-byte
	// sides and five single bytes make the 13 bytes of an IHDR.
	fields << width << height << uint8_t(8) << uint8_t(6) << uint8_t(0) << uint8_t(0) << uint8_t(0);
	chunk("IHDR", header);
	// The length is passed because the data holds zero bytes, at which a plain C string would end.
	chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
	chunk("IEND", QByteArray());
	return png;
}

// A BMP whose header claims width x height, with no pixels behind it.
QByteArray bmpHeader(int32_t width, int32_t height)
{
	QByteArray bmp;
	QDataStream out(&bmp, QIODevice::WriteOnly);
	out.setByteOrder(QDataStream::LittleEndian);
	out.writeRawData("BM", 2);
	// 54 is the 14-byte file header plus the 40-byte info header, so the pixels would begin
	// exactly where the file ends.
	out << uint32_t(54) << uint32_t(0) << uint32_t(54);
	out << uint32_t(40) << width << height << uint16_t(1) << uint16_t(24) << uint32_t(0) << uint32_t(0)
		<< int32_t(2835) << int32_t(2835) << uint32_t(0) << uint32_t(0);
	return bmp;
}

QByteArray realPicture(const QColor& colour, const char* format, int width = 60)
{
	QImage image(width, 40, QImage::Format_RGB32);
	image.fill(colour);
	QByteArray bytes;
	QBuffer buffer(&bytes);
	buffer.open(QIODevice::WriteOnly);
	image.save(&buffer, format);
	return bytes;
}

class PictureFileTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		initClientResources();
		ASSERT_TRUE(folder.isValid());
		savedSkin = SkinName;
	}
	void TearDown() override { SkinName = savedSkin; }

	// An existing file of that name is truncated, which lets a test swap a picture under the same
	// path. The file is closed on return, so its bytes are written before anyone reads it. EXPECT
	// is used because ASSERT cannot leave a function that returns a value.
	QString write(const QString& name, const QByteArray& content)
	{
		QFile file(folder.filePath(name));
		EXPECT_TRUE(file.open(QIODevice::WriteOnly));
		file.write(content);
		return file.fileName();
	}

	QString fifo(const QString& name)
	{
		const QString path = folder.filePath(name);
		EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
		return path;
	}

	QTemporaryDir folder;
	QString savedSkin;
};

TEST_F(PictureFileTest, ReadsPicturesWithOrWithoutTheirSuffix)
{
	write(QStringLiteral("red.png"), realPicture(Qt::red, "png"));
	write(QStringLiteral("blue.bmp"), realPicture(Qt::blue, "bmp"));
	const struct {
		QString path;
		QColor colour;
	} cases[] = {
		{folder.filePath(QStringLiteral("red")), Qt::red},
		{folder.filePath(QStringLiteral("red.png")), Qt::red},
		{folder.filePath(QStringLiteral("blue")), Qt::blue},
	};
	for (const auto& c : cases) {
		const QImage image = readPictureFile(c.path);
		// The size is asserted first, so the pixel below is not looked up in a null image.
		ASSERT_EQ(image.size(), QSize(60, 40)) << qPrintable(c.path);
		EXPECT_EQ(image.pixelColor(30, 20), c.colour) << qPrintable(c.path);
	}
	EXPECT_EQ(readPictureFile(QStringLiteral(":/Skin/0")).width(), 1024);
}

TEST_F(PictureFileTest, RefusesWhatItShouldNotDecodeAndSaysWhy)
{
	QFile big(folder.filePath(QStringLiteral("big.png")));
	ASSERT_TRUE(big.open(QIODevice::WriteOnly));
	ASSERT_TRUE(big.resize(kMaxPictureFileBytes + 1)); // sparse: costs no disk
	big.close();
	QByteArray broken = pngHeader(10, 10);
	// Only the eight data bytes after the chunk type change. The header still promises a harmless
	// 10 x 10, so the refusal has to come from the decoding.
	broken.replace(broken.indexOf("IDAT") + 4, 8, QByteArray(8, '\x55'));

	// Each size case aims at one limit: the BMP has one side over the maximum but a single row,
	// while 4097 x 4097 makes 16,785,409 pixels.
	const struct {
		const char* what;
		QString path;
		const char* reason;
	} cases[] = {
		{"20,000 x 20,000 pixels", write(QStringLiteral("huge.png"), pngHeader(20000, 20000)), "larger than allowed"},
		{"one side too long", write(QStringLiteral("long.bmp"), bmpHeader(kMaxPictureSide + 1, 1)), "larger than allowed"},
		{"too many pixels in all", write(QStringLiteral("wide.png"), pngHeader(4097, 4097)), "larger than allowed"},
		{"a file too large", big.fileName(), "more than"},
		{"not a picture", write(QStringLiteral("text.png"), "hello"), "not loaded"},
		{"damaged picture data", write(QStringLiteral("broken.png"), broken), "not loaded"},
		{"no such picture", folder.filePath(QStringLiteral("none")), "no such picture"},
		{"a device", QStringLiteral("/dev/zero"), "not a regular file"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		// A fresh recorder for each case keeps the count of one warning from including earlier
		// refusals.
		WarningRecorder log;
		EXPECT_TRUE(readPictureFile(c.path).isNull());
		ASSERT_EQ(log.warnings().size(), 1);
		EXPECT_TRUE(log.warnings()[0].contains(QLatin1String(c.reason))) << qPrintable(log.warnings()[0]);
	}
}

TEST_F(PictureFileTest, FifoIsRefusedWithoutBlocking)
{
	for (const QString& name : {QStringLiteral("pipe"), QStringLiteral("named.png")}) {
		const QString path = fifo(name);
		// The first round names the FIFO itself. The second leaves out ".png", so the search for a
		// suffix is what leads to the FIFO.
		const QString skin = name == QStringLiteral("pipe") ? path : folder.filePath(QStringLiteral("named"));
		WarningRecorder log;
		expectNoBlockOn(path, [&] { EXPECT_TRUE(readPictureFile(skin).isNull()) << qPrintable(skin); });
		ASSERT_EQ(log.warnings().size(), 1);
		EXPECT_TRUE(log.warnings()[0].contains(QLatin1String("not a regular file"))) << qPrintable(log.warnings()[0]);
	}
}

// A window over a skin its settings point at a FIFO still paints.
class SkinnedWindow : public BaseWindow {
protected:
	void paintEvent(QPaintEvent* event) override { paintSkinned(*this, event); }
};

TEST_F(PictureFileTest, WindowWithAFifoForItsSkinPaintsThePlainFrame)
{
	SkinName = fifo(QStringLiteral("skin"));
	SkinnedWindow window;
	window.resize(200, 150);
	QImage image;
	// grab() paints the window without showing it, so the skin is looked up inside the guarded
	// call.
	expectNoBlockOn(SkinName, [&] { image = window.grab().toImage(); });
	EXPECT_EQ(image.pixel(100, 75), qRgb(255, 255, 255));
}

TEST_F(PictureFileTest, SkinPictureIsDecodedOncePerSkin)
{
	SkinName = write(QStringLiteral("skin.png"), realPicture(Qt::red, "png"));
	ASSERT_EQ(skinPicture().toImage().pixelColor(1, 1), QColor(Qt::red));

	// Repaints take the decoded picture: the file is not read again.
	write(QStringLiteral("skin.png"), realPicture(Qt::green, "png", 70));
	// The file now holds a green picture 70 wide, so red can only come from the picture decoded
	// before.
	EXPECT_EQ(skinPicture().toImage().pixelColor(1, 1), QColor(Qt::red));
	QFile::remove(SkinName);
	EXPECT_EQ(skinPicture().toImage().pixelColor(1, 1), QColor(Qt::red));

	// Another skin is another picture, and a refused one is no picture.
	write(QStringLiteral("other.bmp"), realPicture(Qt::blue, "bmp"));
	SkinName = folder.filePath(QStringLiteral("other"));
	EXPECT_EQ(skinPicture().toImage().pixelColor(1, 1), QColor(Qt::blue));
	SkinName = write(QStringLiteral("huge.png"), pngHeader(20000, 20000));
	// The blue picture kept from the previous skin must not stand in for the refused one.
	EXPECT_TRUE(skinPicture().isNull());
}

} // namespace
