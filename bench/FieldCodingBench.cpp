// Cost of coding one web service text field, and of the code-page step alone.

#include "platform/CodePage.h"
#include "webservice/FieldCoding.h"

#include <benchmark/benchmark.h>

namespace {

// Times encoding and decoding of a field beside the bare UTF-8 to GBK conversion, on text of the
// same make-up, so the conversion's share of the encoding cost can be read off at 16 and 4096
// characters. The input is built before each timed loop.
QString Text(int characters)
{
	QString text;
	for (int i = 0; i < characters; ++i) {
		// Characters 0, 3, 6 and so on are Chinese: 16 characters hold 6 of them and 10 letters,
		// or 28 bytes of UTF-8.
		text += (i % 3 == 0) ? QChar(0x7535) : QChar('a' + i % 26);
	}
	return text;
}

webservice::FieldCodec Codec()
{
	std::string why;
	return *webservice::FieldCodec::Create("tolvexan", "GBK", &why);
}

void BM_EncodeField(benchmark::State& state)
{
	const webservice::FieldCodec codec = Codec();
	const QString text = Text(static_cast<int>(state.range(0)));
	for (auto _ : state) {
		benchmark::DoNotOptimize(codec.encode(text));
	}
}
BENCHMARK(BM_EncodeField)->Arg(16)->Arg(256)->Arg(4096);

void BM_DecodeField(benchmark::State& state)
{
	const webservice::FieldCodec codec = Codec();
	const std::string hex = codec.encode(Text(static_cast<int>(state.range(0))));
	for (auto _ : state) {
		benchmark::DoNotOptimize(codec.decode(hex));
	}
}
BENCHMARK(BM_DecodeField)->Arg(16)->Arg(256)->Arg(4096);

void BM_Utf8ToGbk(benchmark::State& state)
{
	const QByteArray utf8 = Text(static_cast<int>(state.range(0))).toUtf8();
	for (auto _ : state) {
		benchmark::DoNotOptimize(platform::Utf8ToCodePage(std::string_view(utf8.constData(), utf8.size()), "GBK"));
	}
}
BENCHMARK(BM_Utf8ToGbk)->Arg(16)->Arg(4096);

} // namespace
