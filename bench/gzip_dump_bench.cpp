// The gzip dump's compression on the packets the loss finder sends (1 to 8
// book messages each): zlib at its default level as one stream on one thread
// (how the dump used to compress, on the network thread), libdeflate at levels
// 4 to 6 on 1 MiB blocks on one thread, and the dumper's block writer end
// to end (blocks compressed by its compressor threads, written in order,
// closed). Each reports packets and bytes per second and the compression
// ratio (input bytes per output byte); the dumper's ratio must stay within
// 5 % of zlib's.

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "book_packets.h"
#include "message_handlers/dump_block_writer.h"

namespace {

constexpr std::size_t kPackets = 200000;  // about 58 MB

// The packets in the order sent, each with its own sequence number.
const std::vector<std::string>& Packets() {
  static const std::vector<std::string> packets = [] {
    const std::vector<std::string> book = bench::BookPackets();
    std::vector<std::string> all;
    for (std::size_t i = 0; i < kPackets; ++i) {
      all.push_back(book[i % book.size()]);
      const auto seq = static_cast<uint32_t>(i + 1);
      std::memcpy(all.back().data(), &seq, sizeof seq);
    }
    return all;
  }();
  return packets;
}

std::size_t InputBytes() {
  std::size_t n = 0;
  for (const auto& p : Packets()) n += p.size();
  return n;
}

void Report(benchmark::State& state, std::size_t outBytes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPackets));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * InputBytes()));
  state.counters["ratio"] = static_cast<double>(InputBytes()) / static_cast<double>(outBytes);
}

// zlib, default level, gzip wrapper, fed 4096 bytes at a time as the old
// stream filter did.
void BM_ZlibDefaultLevelOneStream(benchmark::State& state) {
  std::string input;
  for (const auto& p : Packets()) input += p;
  std::vector<char> out(65536);
  std::size_t outBytes = 0;
  for (auto _ : state) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    outBytes = 0;
    for (std::size_t at = 0; at <= input.size(); at += 4096) {
      const bool last = at + 4096 >= input.size();
      z.next_in = reinterpret_cast<Bytef*>(input.data() + at);
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(4096, input.size() - at));
      int rc;
      do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        outBytes += out.size() - z.avail_out;
      } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
      if (last) break;
    }
    deflateEnd(&z);
  }
  Report(state, outBytes);
}
BENCHMARK(BM_ZlibDefaultLevelOneStream)->Unit(benchmark::kMillisecond)->Iterations(2);

// libdeflate on the dumper's blocks, one thread, at the level given (the
// dumper's is DumpBlockWriter::kLevel).
void BM_LibdeflateBlocksOneThread(benchmark::State& state) {
  std::string input;
  for (const auto& p : Packets()) input += p;
  libdeflate_compressor* c = libdeflate_alloc_compressor(static_cast<int>(state.range(0)));
  std::vector<char> out(libdeflate_gzip_compress_bound(c, DumpBlockWriter::kBlockSize));
  std::size_t outBytes = 0;
  for (auto _ : state) {
    outBytes = 0;
    for (std::size_t at = 0; at < input.size(); at += DumpBlockWriter::kBlockSize) {
      const std::size_t n = std::min(DumpBlockWriter::kBlockSize, input.size() - at);
      outBytes += libdeflate_gzip_compress(c, input.data() + at, n, out.data(), out.size());
    }
  }
  libdeflate_free_compressor(c);
  Report(state, outBytes);
}
BENCHMARK(BM_LibdeflateBlocksOneThread)->Unit(benchmark::kMillisecond)->Iterations(3)->DenseRange(4, 6);

// The dumper's compressing end to end at full speed: the packets copied into
// blocks (a producer that, unlike the network thread, waits when every block
// is taken), compressed by the compressor threads, written in order, closed.
void BM_DumpBlockWriterAllThreads(benchmark::State& state) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("tidewatch_gzip_bench_" + std::to_string(::getpid()) + ".gz");
  for (auto _ : state) {
    DumpBlockWriter writer(std::ofstream(file, std::ios::binary | std::ios::trunc), true, [] {});
    for (const auto& p : Packets()) {
      while (!writer.Append(p.data(), p.size())) std::this_thread::yield();
    }
    writer.Close();
  }
  Report(state, std::filesystem::file_size(file));
  std::filesystem::remove(file);
}
BENCHMARK(BM_DumpBlockWriterAllThreads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
