// Throughput of integer and tag reading and writing through CKadMemFile, the
// path every Kad packet takes. Tags are read alone and, as the program reads
// them, with each text asked for; beside them a memcpy of the same bytes,
// which stay in the cache, as their bare reference.

#include "files/KadMemFile.h"
#include "tags/Tag.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

const int valuesPerRound = 1024;

void WriteUInt32s(benchmark::State& state)
{
	for (auto _ : state) {
		CKadMemFile file(4096);
		for (int i = 0; i < valuesPerRound; ++i) {
			file.WriteUInt32(uint32(i));
		}
		benchmark::DoNotOptimize(file.GetBuffer());
	}
	state.SetBytesProcessed(state.iterations() * valuesPerRound * 4);
}
BENCHMARK(WriteUInt32s);

void ReadUInt32s(benchmark::State& state)
{
	CKadMemFile source(4096);
	for (int i = 0; i < valuesPerRound; ++i) {
		source.WriteUInt32(uint32(i));
	}
	for (auto _ : state) {
		CKadMemFile file(source.GetBuffer(), uint32(source.GetLength()));
		uint32 sum = 0;
		for (int i = 0; i < valuesPerRound; ++i) {
			sum += file.ReadUInt32();
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetBytesProcessed(state.iterations() * valuesPerRound * 4);
}
BENCHMARK(ReadUInt32s);

// A keyword result's typical tags: name, size, type, sources.
std::vector<std::unique_ptr<CTag>> ResultTags()
{
	std::vector<std::unique_ptr<CTag>> tags;
	tags.emplace_back(new CTagString(0x01, wxT("Some.Movie.Title.2009.DVDRip.XviD-GROUP.avi")));
	tags.emplace_back(new CTagVarInt(0x02, 734003200));
	tags.emplace_back(new CTagString(0x03, wxT("Video")));
	tags.emplace_back(new CTagVarInt(0x15, 42));
	return tags;
}

void WriteTags(benchmark::State& state)
{
	const std::vector<std::unique_ptr<CTag>> tags = ResultTags();
	uint64 bytes = 0;
	for (auto _ : state) {
		CKadMemFile file(1024);
		for (int i = 0; i < 64; ++i) {
			for (const auto& tag : tags) {
				file.WriteTag(*tag);
			}
		}
		bytes += file.GetLength();
		benchmark::DoNotOptimize(file.GetBuffer());
	}
	state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(WriteTags);

// 64 rounds of the result tags in the Kad form.
void WriteResultTags(CKadMemFile& source)
{
	const std::vector<std::unique_ptr<CTag>> tags = ResultTags();
	for (int i = 0; i < 64; ++i) {
		for (const auto& tag : tags) {
			source.WriteTag(*tag);
		}
	}
}

void ReadTags(benchmark::State& state)
{
	CKadMemFile source(1024);
	WriteResultTags(source);
	for (auto _ : state) {
		CKadMemFile file(source.GetBuffer(), uint32(source.GetLength()));
		while (!file.Eof()) {
			benchmark::DoNotOptimize(file.ReadTag(false));
		}
	}
	state.SetBytesProcessed(int64_t(state.iterations() * source.GetLength()));
}
BENCHMARK(ReadTags);

// Tags as a keyword answer's are used: read, then each text asked for once,
// which is when a text kept as its bytes is decoded.
void ReadTagsAndAskTexts(benchmark::State& state)
{
	CKadMemFile source(1024);
	WriteResultTags(source);
	for (auto _ : state) {
		CKadMemFile file(source.GetBuffer(), uint32(source.GetLength()));
		while (!file.Eof()) {
			const std::unique_ptr<CTag> tag = file.ReadTag(false);
			if (tag->IsStr()) {
				benchmark::DoNotOptimize(tag->GetStr().length());
			}
		}
	}
	state.SetBytesProcessed(int64_t(state.iterations() * source.GetLength()));
}
BENCHMARK(ReadTagsAndAskTexts);

void CopyTagBytes(benchmark::State& state)
{
	CKadMemFile source(1024);
	WriteResultTags(source);
	std::vector<byte> copy(source.GetLength());
	for (auto _ : state) {
		std::memcpy(copy.data(), source.GetBuffer(), copy.size());
		benchmark::DoNotOptimize(copy.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations() * source.GetLength()));
}
BENCHMARK(CopyTagBytes);

} // namespace
