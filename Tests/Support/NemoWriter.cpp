/*
 * Generates synthetic NeMo checkpoint files byte for byte in the layouts the real tools produce.
 * The file is a pax tar holding a SentencePiece tokenizer, a YAML config and a PyTorch zip
 * checkpoint, whose data.pkl is a protocol-2 pickle of an OrderedDict of tensors. Large parts are
 * NemoBlob values, a known size plus a writer callback, so archive sizes, offsets and padding are
 * computed up front and random weights are streamed in chunks. syntheticNemo gathers the config,
 * the weights (through randomNemoStateDict, torchCheckpoint and torchZip) and the tokenizer;
 * writeNemo wraps them with nemoArchive and paxTar and streams the result to disk.
 */
#include "Tests/Support/NemoWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "Platform/ML/Kinds/MelPreprocessor.h"

namespace testsupport {

namespace {

// ---- little-endian fields ----

void putLittle(std::string& out, std::uint64_t value, int width) {
  // Appends the low width bytes of value, least significant first, and drops higher bytes; e.g.
  // putLittle(out, 0x1234, 1) appends only 0x34.
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void writeZeros(std::ostream& out, std::uint64_t count) {
  // A single static block of 4096 zeros is written repeatedly, so padding of any length needs no
  // new allocation.
  static const std::string zeros(4096, '\0');
  while (count > 0) {
    const auto chunk = std::min<std::uint64_t>(count, zeros.size());
    out.write(zeros.data(), static_cast<std::streamsize>(chunk));
    count -= chunk;
  }
}

// Counts the CRC-32 of what passes through to the real stream.
class CrcBuffer : public std::streambuf {
 public:
  explicit CrcBuffer(std::ostream& target) : target_(target) {}
  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

 protected:
  // No put area is set, so every single-character write lands here and goes through xsputn to be
  // counted; EOF is acknowledged without being counted.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }
  // Updates the running CRC before forwarding, so the CRC covers exactly the bytes passed on for
  // one zip entry.
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(count));
    target_.write(bytes, count);
    return count;
  }

 private:
  std::ostream& target_;
  // zlib's crc32 with a null buffer returns the CRC's starting value.
  uLong crc_ = crc32(0, Z_NULL, 0);
};

// ---- the pickle, as Python's pickle module writes protocol 2 ----

class Pickler {
 public:
  std::string take() { return std::move(out_); }

  void raw(char opcode) { out_ += opcode; }

  // Python memoizes every object it writes but numbers; `identity` names objects that are
  // written again later (the same object), which then come from the memo.
  bool recall(const std::string& identity) {
    const auto found = memo_.find(identity);
    if (identity.empty() || found == memo_.end()) return false;
    if (found->second < 256) {
      out_ += 'h';
      putLittle(out_, found->second, 1);
    } else {
      out_ += 'j';
      putLittle(out_, found->second, 4);
    }
    return true;
  }

  void memoize(const std::string& identity = {}) {
    // Every memoized object takes the next index even when no identity names it, so the numbering
    // matches a pickle that memoizes each object. BINPUT ('q') and LONG_BINPUT ('r') use the same
    // width split as recall.
    const std::uint32_t index = next_++;
    if (index < 256) {
      out_ += 'q';
      putLittle(out_, index, 1);
    } else {
      out_ += 'r';
      putLittle(out_, index, 4);
    }
    if (!identity.empty()) memo_[identity] = index;
  }

  // BINUNICODE with a 4-byte length in bytes; a later call with the same identity emits only a
  // memo fetch.
  void string(const std::string& text, const std::string& identity = {}) {
    if (recall(identity)) return;
    out_ += 'X';
    putLittle(out_, text.size(), 4);
    out_ += text;
    memoize(identity);
  }

  void global(const std::string& module, const std::string& name) {
    // The "global:" prefix keeps class identities from colliding with string identities.
    const std::string identity = "global:" + module + "." + name;
    if (recall(identity)) return;
    out_ += 'c';
    out_ += module + "\n" + name + "\n";
    memoize(identity);
  }

  void integer(std::int64_t value) {
    // Picks the shortest form: BININT1 for 0..255, BININT2 for 256..65535, and BININT (signed, 4
    // bytes) for other 32-bit values, negatives included; e.g. -1 writes 'J' FF FF FF FF.
    if (value >= 0 && value <= 0xFF) {
      out_ += 'K';
      putLittle(out_, static_cast<std::uint64_t>(value), 1);
    } else if (value >= 0 && value <= 0xFFFF) {
      out_ += 'M';
      putLittle(out_, static_cast<std::uint64_t>(value), 2);
    } else if (value >= INT32_MIN && value <= INT32_MAX) {
      out_ += 'J';
      putLittle(out_, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)), 4);
    } else {  // LONG1: the shortest two's complement
      // Emits bytes low first until the rest is just the sign extension of the last byte's top
      // bit; e.g. 0x80000000 needs five bytes, 00 00 00 80 00, where the extra zero keeps it
      // positive.
      std::string digits;
      std::int64_t rest = value;
      do {
        digits += static_cast<char>(rest & 0xFF);
        rest >>= 8;
      } while (!((rest == 0 && !(digits.back() & 0x80)) || (rest == -1 && (digits.back() & 0x80))));
      out_ += '\x8a';
      out_ += static_cast<char>(digits.size());
      out_ += digits;
    }
  }

  void integers(const std::vector<std::int64_t>& values) {
    // An empty tuple is EMPTY_TUPLE with no memo entry, so it does not advance the memo numbering.
    if (values.empty()) {
      out_ += ')';
      return;
    }
    if (values.size() > 3) out_ += '(';
    for (std::int64_t value : values) integer(value);
    // Up to three items close with TUPLE1..TUPLE3, which is 0x84 plus the count; longer ones use
    // MARK ... TUPLE. E.g. shape {2, 3} ends with 0x86.
    out_ += values.size() > 3 ? 't' : static_cast<char>(0x84 + values.size());
    memoize();
  }

  // OrderedDict(): the class, no arguments, REDUCE.
  void orderedDict() {
    // EMPTY_TUPLE then REDUCE calls the class with no arguments, and the new object is memoized.
    global("collections", "OrderedDict");
    out_ += ')';
    out_ += 'R';
    memoize();
  }

  // Dict items in batches of 1000, as _batch_setitems writes them.
  template <typename Items, typename WriteItem>
  void setItems(const Items& items, WriteItem writeItem) {
    // A batch of more than one item is MARK ... SETITEMS ('u'), and a batch of one is a bare
    // SETITEM ('s'). E.g. 1001 items give 1000 under 'u', then one under 's'. An empty list writes
    // nothing.
    const std::size_t batch = 1000;
    for (std::size_t start = 0; start < items.size(); start += batch) {
      const std::size_t count = std::min(batch, items.size() - start);
      if (count > 1) out_ += '(';
      for (std::size_t i = start; i < start + count; ++i) writeItem(items[i]);
      out_ += count > 1 ? 'u' : 's';
    }
  }

 private:
  std::string out_;
  std::uint32_t next_ = 0;
  std::map<std::string, std::uint32_t> memo_;
};

const char* storageClass(TorchStorageType type) {
  switch (type) {
    case TorchStorageType::float32:
      return "FloatStorage";
    case TorchStorageType::float16:
      return "HalfStorage";
    case TorchStorageType::bfloat16:
      return "BFloat16Storage";
    case TorchStorageType::int64:
      return "LongStorage";
  }
  // Reached only for a value outside the enumerators.
  return "FloatStorage";
}

// Row-major strides; e.g. shape {2, 3, 4} gives {12, 4, 1}, and an empty shape gives an empty
// stride.
std::vector<std::int64_t> contiguousStride(const std::vector<std::int64_t>& shape) {
  std::vector<std::int64_t> stride(shape.size());
  std::int64_t step = 1;
  for (std::size_t axis = shape.size(); axis-- > 0;) {
    stride[axis] = step;
    step *= shape[axis];
  }
  return stride;
}

// Writes the key, then _rebuild_tensor_v2 applied to (storage, offset, shape, stride, False,
// OrderedDict()). The storage is the tuple ("storage", class, key, "cpu", elements) loaded through
// BINPERSID ('Q'), which a PyTorch loader resolves to the zip record data/<key>.
void pickleTensor(Pickler& p, const TorchTensor& tensor, const TorchStorage& storage) {
  p.string(tensor.name);
  p.global("torch._utils", "_rebuild_tensor_v2");
  p.raw('(');
  p.raw('(');
  // The identities make the shared strings, each storage key and each class appear once, with
  // later uses fetched from the memo.
  p.string("storage", "str:storage");
  p.global("torch", storageClass(storage.type));
  p.string(storage.key, "key:" + storage.key);
  p.string("cpu", "str:cpu");
  p.integer(static_cast<std::int64_t>(storage.elements));
  p.raw('t');
  // Each constructed tuple and the REDUCE result take a memo slot, which keeps later indices in
  // step.
  p.memoize();
  p.raw('Q');
  p.integer(tensor.offset);
  p.integers(tensor.shape);
  p.integers(tensor.stride.empty() ? contiguousStride(tensor.shape) : tensor.stride);
  p.raw('\x89');  // requires_grad False
  p.orderedDict();
  p.raw('t');
  p.memoize();
  p.raw('R');
  p.memoize();
}

// Collects "" plus every dotted prefix of each tensor name in first-seen order; e.g.
// "encoder.layers.0.norm.weight" adds "encoder", "encoder.layers", "encoder.layers.0" and
// "encoder.layers.0.norm". A linear search keeps that order.
std::vector<std::string> modulePrefixes(const TorchStateDict& stateDict) {
  std::vector<std::string> prefixes = {""};
  for (const TorchTensor& tensor : stateDict.tensors) {
    for (std::size_t dot = tensor.name.find('.'); dot != std::string::npos;
         dot = tensor.name.find('.', dot + 1)) {
      const std::string prefix = tensor.name.substr(0, dot);
      if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) {
        prefixes.push_back(prefix);
      }
    }
  }
  return prefixes;
}

// ---- the zip, as PyTorch's writer lays it out ----

constexpr std::uint64_t kZipAlignment = 64;

struct ZipEntry {
  std::string name;
  NemoBlob data;
  // headerOffset is where the entry's local header starts; padding sizes the extra field so the
  // data begins on a 64-byte boundary.
  std::uint64_t headerOffset = 0;
  std::uint64_t padding = 0;
};

// A 30-byte fixed part, then the name, then an extra field with id "FB" and a 2-byte length
// followed by padding of 'Z' bytes. CRC and sizes are left zero and given in the data descriptor
// that follows the data (flag bit 3), so data can be streamed before its CRC is known.
std::string localHeader(const ZipEntry& entry) {
  std::string header;
  putLittle(header, 0x04034b50, 4);
  putLittle(header, 0, 2);       // version needed
  putLittle(header, 0x0808, 2);  // data descriptor follows; UTF-8 names
  putLittle(header, 0, 2);       // stored
  putLittle(header, 0, 4);       // time and date
  putLittle(header, 0, 4);       // CRC, in the descriptor
  putLittle(header, 0, 4);
  putLittle(header, 0, 4);
  putLittle(header, entry.name.size(), 2);
  putLittle(header, 4 + entry.padding, 2);
  header += entry.name;
  header += "FB";
  putLittle(header, entry.padding, 2);
  header += std::string(entry.padding, 'Z');
  return header;
}

// A 46-byte fixed part plus the name. Both sizes are equal because entries are stored. The offset
// field has 4 bytes, which is why torchZip stays below 4 GiB.
std::string centralHeader(const ZipEntry& entry, std::uint32_t crc) {
  std::string header;
  putLittle(header, 0x02014b50, 4);
  putLittle(header, 0, 2);
  putLittle(header, 0, 2);
  putLittle(header, 0x0808, 2);
  putLittle(header, 0, 2);
  putLittle(header, 0, 4);
  putLittle(header, crc, 4);
  putLittle(header, entry.data.size, 4);
  putLittle(header, entry.data.size, 4);
  putLittle(header, entry.name.size(), 2);
  putLittle(header, 0, 2);  // extra
  putLittle(header, 0, 2);  // comment
  putLittle(header, 0, 2);  // disk
  putLittle(header, 0, 2);  // internal attributes
  putLittle(header, 0, 4);  // external attributes
  putLittle(header, entry.headerOffset, 4);
  header += entry.name;
  return header;
}

// A zip64 end record, its locator and the classic end record: 56 + 20 + 22 bytes, the sizes
// torchZip adds to its total. 44 is the zip64 record's length after its first 12 bytes. The
// locator points at the zip64 record, which sits right after the central directory.
std::string endRecords(std::uint64_t entries, std::uint64_t directoryOffset,
                       std::uint64_t directorySize) {
  std::string end;
  const std::uint64_t zip64Offset = directoryOffset + directorySize;
  putLittle(end, 0x06064b50, 4);
  putLittle(end, 44, 8);
  putLittle(end, 0x031e, 2);
  putLittle(end, 0x002d, 2);
  putLittle(end, 0, 4);
  putLittle(end, 0, 4);
  putLittle(end, entries, 8);
  putLittle(end, entries, 8);
  putLittle(end, directorySize, 8);
  putLittle(end, directoryOffset, 8);
  putLittle(end, 0x07064b50, 4);
  putLittle(end, 0, 4);
  putLittle(end, zip64Offset, 8);
  putLittle(end, 1, 4);
  putLittle(end, 0x06054b50, 4);
  putLittle(end, 0, 2);
  putLittle(end, 0, 2);
  putLittle(end, entries, 2);
  putLittle(end, entries, 2);
  putLittle(end, directorySize, 4);
  putLittle(end, directoryOffset, 4);
  putLittle(end, 0, 2);
  return end;
}

// Signature, CRC and two 4-byte sizes.
constexpr std::uint64_t kDescriptorBytes = 16;

// ---- the tar, as Python's tarfile writes it ----

constexpr std::uint64_t kTarBlock = 512;
// Archives are padded to whole records of 20 blocks.
constexpr std::uint64_t kTarRecord = 10240;

// width - 1 zero-padded octal digits and a NUL; e.g. octal(420, 8) gives "0000644\0". Digits that
// do not fit are dropped from the top.
std::string octal(std::uint64_t value, std::size_t width) {
  std::string digits(width - 1, '0');
  for (std::size_t i = width - 1; i-- > 0 && value > 0; value /= 8) {
    digits[i] = static_cast<char>('0' + value % 8);
  }
  return digits + '\0';
}

// Fills a 512-byte ustar header at fixed offsets: name 0, mode 100, uid 108, gid 116, size 124,
// mtime 136, checksum 148, type 156, magic 257, owner names 265 and 297, device numbers 329 and
// 337. A pax header ('x') gets mtime 0 and no owner names.
std::string tarHeader(const std::string& name, std::uint64_t size, char type, const char* mode) {
  std::string header(kTarBlock, '\0');
  header.replace(0, name.size(), name);
  // The seven mode characters overwrite the digits and keep octal's trailing NUL.
  header.replace(100, 8, octal(0, 8).replace(0, 7, mode));
  header.replace(108, 8, octal(0, 8));
  header.replace(116, 8, octal(0, 8));
  header.replace(124, 12, octal(size, 12));
  header.replace(136, 12, octal(type == 'x' ? 0 : 1754000000, 12));
  header.replace(148, 8, std::string(8, ' '));
  header[156] = type;
  // The literal holds an embedded NUL, so its length of 8 is given explicitly.
  header.replace(257, 8,
                 std::string("ustar\0"
                             "00",
                             8));
  if (type != 'x') {
    header.replace(265, 4, "root");
    header.replace(297, 4, "root");
  }
  header.replace(329, 8, octal(0, 8));
  header.replace(337, 8, octal(0, 8));
  // The checksum is the byte sum with its own field counted as eight spaces. It is stored as six
  // octal digits, a NUL and a space.
  unsigned sum = 0;
  for (char c : header) sum += static_cast<unsigned char>(c);
  std::string checksum = octal(sum, 7) + ' ';
  header.replace(148, 8, checksum);
  return header;
}

// A pax record is "<length> <key>=<value>\n", and the length counts its own digits. The loop
// raises the guess until digits plus body match; e.g. the 21-byte body " mtime=1754000000.25\n"
// settles at 23.
std::string paxRecord(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// Rounds up to whole 512-byte blocks: 0 stays 0, 23 becomes 512, and 513 becomes 1024.
std::uint64_t padded(std::uint64_t size) {
  return (size + kTarBlock - 1) / kTarBlock * kTarBlock;
}

// ---- the synthetic model ----

// A reproducible stream of floats uniform in [low, high).
NemoBlob randomFloats(std::uint64_t count, std::uint64_t seed, float low, float high) {
  // An xor-shift generator whose state is reset from the seed inside the writer, so every write
  // yields the same bytes. The top 24 bits over 2^24 give a value in [0, 1), scaled to [low,
  // high). Floats go out in chunks of 65536, in host byte order, count * 4 bytes in all.
  return {count * 4, [=](std::ostream& out) {
            std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
            std::vector<float> chunk(1 << 16);
            for (std::uint64_t done = 0; done < count;) {
              const auto n =
                  static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), count - done));
              for (std::size_t i = 0; i < n; ++i) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                const float unit = static_cast<float>(state >> 40) / static_cast<float>(1 << 24);
                chunk[i] = low + (high - low) * unit;
              }
              out.write(reinterpret_cast<const char*>(chunk.data()),
                        static_cast<std::streamsize>(n * 4));
              done += n;
            }
          }};
}

std::uint64_t elementsOf(const std::vector<std::int64_t>& shape) {
  std::uint64_t count = 1;
  // An empty shape gives 1, a scalar.
  for (std::int64_t size : shape) count *= static_cast<std::uint64_t>(size);
  return count;
}

// Each random tensor is seeded with (seed << 32) plus a running index, so tensors differ from each
// other. The whole dictionary depends only on the seed and the order of calls.
class SyntheticWeights {
 public:
  SyntheticWeights(TorchStateDict& stateDict, std::uint32_t seed)
      : stateDict_(stateDict), seed_(seed) {}

  void random(const std::string& name, std::vector<std::int64_t> shape, float low = -0.05f,
              float high = 0.05f) {
    const std::uint64_t count = elementsOf(shape);
    stateDict_.addTensor(name, std::move(shape),
                         randomFloats(count, (std::uint64_t{seed_} << 32) + ++index_, low, high));
  }

  void batchNorm(const std::string& prefix, std::int64_t width) {
    random(prefix + "weight", {width}, 0.5f, 1.5f);
    random(prefix + "bias", {width});
    random(prefix + "running_mean", {width});
    random(prefix + "running_var", {width}, 0.5f, 1.5f);
    // Stored as an int64 scalar, not as random floats.
    stateDict_.addLong(prefix + "num_batches_tracked", 1000);
  }

 private:
  TorchStateDict& stateDict_;
  std::uint32_t seed_;
  std::uint64_t index_ = 0;
};

// Adds one encoder layer's tensors in a fixed order; the order matters because it drives seeds and
// storage keys. Feed-forward width is 4 * d, and biases exist only with useBias, except
// linear_pos, which never has one. E.g. d = 1024 with 8 heads gives pos_bias shapes {8, 128}.
void addLayer(SyntheticWeights& w, const NemoModelSpec& modelSpec, int layer) {
  const std::int64_t d = modelSpec.modelWidth;
  const std::int64_t ff = 4 * d;
  const std::string p = "encoder.layers." + std::to_string(layer) + ".";
  auto norm = [&](const std::string& name) {
    w.random(p + name + ".weight", {d}, 0.5f, 1.5f);
    w.random(p + name + ".bias", {d});
  };
  auto linear = [&](const std::string& name, std::vector<std::int64_t> shape, bool bias) {
    // The first dimension is the output width, so a bias has one entry per output row.
    const std::int64_t out = shape[0];
    w.random(p + name + ".weight", std::move(shape));
    if (bias) w.random(p + name + ".bias", {out});
  };
  const bool b = modelSpec.useBias;
  norm("norm_feed_forward1");
  linear("feed_forward1.linear1", {ff, d}, b);
  linear("feed_forward1.linear2", {d, ff}, b);
  norm("norm_conv");
  linear("conv.pointwise_conv1", {2 * d, d, 1}, b);
  linear("conv.depthwise_conv", {d, 1, modelSpec.convolutionKernel}, b);
  w.batchNorm(p + "conv.batch_norm.", d);
  linear("conv.pointwise_conv2", {d, d, 1}, b);
  norm("norm_self_att");
  w.random(p + "self_attn.pos_bias_u", {modelSpec.heads, d / modelSpec.heads});
  w.random(p + "self_attn.pos_bias_v", {modelSpec.heads, d / modelSpec.heads});
  for (const char* name : {"linear_q", "linear_k", "linear_v", "linear_out"}) {
    linear(std::string("self_attn.") + name, {d, d}, b);
  }
  linear("self_attn.linear_pos", {d, d}, false);
  norm("norm_feed_forward2");
  linear("feed_forward2.linear1", {ff, d}, b);
  linear("feed_forward2.linear2", {d, ff}, b);
  norm("norm_out");
}

// ---- model_config.yaml ----

// A mapping entry: a scalar, a block list or a nested mapping.
struct YamlNode {
  std::string key;
  std::string scalar;
  std::vector<std::string> list;
  std::vector<YamlNode> children;
  // With neither flag set, the node is a scalar.
  bool isList = false;
  bool isMap = false;
};

YamlNode scalar(std::string key, std::string value) {
  return {.key = std::move(key), .scalar = std::move(value)};
}
YamlNode list(std::string key, std::vector<std::string> items) {
  return {.key = std::move(key), .list = std::move(items), .isList = true};
}
YamlNode map(std::string key, std::vector<YamlNode> children) {
  return {.key = std::move(key), .children = std::move(children), .isMap = true};
}

// Two spaces per nesting level. List items sit at their key's own indent after "- "; e.g.
// att_context_size inside encoder renders "  att_context_size:" then "  - -1" twice.
void render(const YamlNode& node, int indent, std::string& out) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  if (node.isMap) {
    out += pad + node.key + ":\n";
    for (const YamlNode& child : node.children) render(child, indent + 2, out);
  } else if (node.isList) {
    out += pad + node.key + ":\n";
    for (const std::string& item : node.list) out += pad + "- " + item + "\n";
  } else {
    out += pad + node.key + ": " + node.scalar + "\n";
  }
}

// The path is dotted, and each part before the last must name an existing mapping, or
// invalid_argument is thrown. At the leaf, an empty value removes the key (doing nothing if it is
// absent), an existing key of any kind becomes a scalar, and a new key is appended at the end.
// E.g. {"joint.jointnet.dropout", "0.0"} recurses twice, then replaces the scalar.
void applyEdit(std::vector<YamlNode>& nodes, const std::string& path, const std::string& value) {
  const std::size_t dot = path.find('.');
  const std::string key = path.substr(0, dot);
  const auto found = std::find_if(nodes.begin(), nodes.end(),
                                  [&](const YamlNode& node) { return node.key == key; });
  if (dot != std::string::npos) {
    if (found == nodes.end() || !found->isMap) {
      throw std::invalid_argument("No configuration section " + key);
    }
    applyEdit(found->children, path.substr(dot + 1), value);
  } else if (value.empty()) {
    if (found != nodes.end()) nodes.erase(found);
  } else if (found != nodes.end()) {
    *found = scalar(key, value);
  } else {
    nodes.push_back(scalar(key, value));
  }
}

std::string boolean(bool value) {
  return value ? "true" : "false";
}

// Values are emitted as raw YAML text, so "null", "true" and numbers are YAML literals rather than
// quoted strings. The five durations, num_tdt_durations and num_extra_outputs agree with each
// other. The key order here is the order in the file.
std::vector<YamlNode> configTree(const NemoModelSpec& modelSpec, const std::string& tokenizerFile) {
  const std::string d = std::to_string(modelSpec.modelWidth);
  const std::string h = std::to_string(modelSpec.predictionHidden);
  const std::vector<std::string> durations = {"0", "1", "2", "3", "4"};
  return {
      scalar("sample_rate", "16000"),
      map("model_defaults", {scalar("enc_hidden", d), scalar("pred_hidden", h),
                             scalar("joint_hidden", std::to_string(modelSpec.jointHidden)),
                             list("tdt_durations", durations), scalar("num_tdt_durations", "5")}),
      map("train_ds", {scalar("manifest_filepath", "null"), scalar("sample_rate", "16000"),
                       scalar("batch_size", "16")}),
      map("tokenizer", {scalar("dir", "null"), scalar("type", "bpe"),
                        scalar("model_path", "nemo:" + tokenizerFile)}),
      map("preprocessor",
          {scalar("_target_", "nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor"),
           scalar("sample_rate", "16000"), scalar("normalize", modelSpec.normalize),
           scalar("window_size", "0.025"), scalar("window_stride", "0.01"),
           scalar("window", "hann"), scalar("features", std::to_string(modelSpec.features)),
           scalar("n_fft", "512"), scalar("log", "true"), scalar("frame_splicing", "1"),
           scalar("dither", "1.0e-05"), scalar("pad_to", "0"), scalar("pad_value", "0.0")}),
      map("encoder", {scalar("_target_", "nemo.collections.asr.modules.ConformerEncoder"),
                      scalar("feat_in", std::to_string(modelSpec.features)),
                      scalar("feat_out", "-1"),
                      scalar("n_layers", std::to_string(modelSpec.layers)),
                      scalar("d_model", d),
                      scalar("use_bias", boolean(modelSpec.useBias)),
                      scalar("subsampling", "dw_striding"),
                      scalar("subsampling_factor", "8"),
                      scalar("subsampling_conv_channels", std::to_string(modelSpec.channels)),
                      scalar("causal_downsampling", "false"),
                      scalar("ff_expansion_factor", "4"),
                      scalar("self_attention_model", "rel_pos"),
                      scalar("n_heads", std::to_string(modelSpec.heads)),
                      list("att_context_size", {"-1", "-1"}),
                      scalar("att_context_style", "regular"),
                      scalar("xscaling", boolean(modelSpec.xscaling)),
                      scalar("untie_biases", "true"),
                      scalar("pos_emb_max_len", "5000"),
                      scalar("conv_kernel_size", std::to_string(modelSpec.convolutionKernel)),
                      scalar("conv_norm_type", "batch_norm"),
                      scalar("conv_context_size", "null"),
                      scalar("dropout", "0.1")}),
      map("decoder", {scalar("_target_", "nemo.collections.asr.modules.RNNTDecoder"),
                      scalar("normalization_mode", "null"),
                      scalar("random_state_sampling", "false"), scalar("blank_as_pad", "true"),
                      map("prednet", {scalar("pred_hidden", h), scalar("pred_rnn_layers", "2"),
                                      scalar("t_max", "null"), scalar("dropout", "0.2")}),
                      scalar("vocab_size", std::to_string(modelSpec.vocabulary))}),
      map("joint", {scalar("_target_", "nemo.collections.asr.modules.RNNTJoint"),
                    scalar("log_softmax", "null"), scalar("preserve_memory", "false"),
                    scalar("fuse_loss_wer", "true"),
                    map("jointnet", {scalar("joint_hidden", std::to_string(modelSpec.jointHidden)),
                                     scalar("activation", "relu"),
                                     scalar("dropout", modelSpec.jointDropout ? "0.2" : "0.0"),
                                     scalar("encoder_hidden", d), scalar("pred_hidden", h)}),
                    scalar("num_extra_outputs", "5"),
                    scalar("num_classes", std::to_string(modelSpec.vocabulary))}),
      map("decoding", {scalar("strategy", "greedy_batch"), scalar("model_type", "tdt"),
                       list("durations", durations), map("greedy", {scalar("max_symbols", "10")})}),
      map("loss", {scalar("loss_name", "tdt"),
                   map("tdt_kwargs", {scalar("fastemit_lambda", "0.0"),
                                      list("durations", durations), scalar("sigma", "0.02")})}),
      scalar("target", "nemo.collections.asr.models.rnnt_bpe_models.EncDecRNNTBPEModel"),
      scalar("nemo_version", "2.4.0"),
  };
}

// Used both in the config's tokenizer model_path and, through syntheticNemo, as the prefix of the
// tokenizer's name in the archive, so the two agree.
constexpr const char* kSyntheticTokenizerHash = "5b1c9e0d2f7a4c3b8e6d1a0f9c2b7e4d";

}  // namespace

// ---- blobs and state dicts ----

NemoBlob NemoBlob::of(std::string bytes) {
  // The size is read before the bytes are moved into the writer, which then owns them.
  const std::uint64_t size = bytes.size();
  return {size, [bytes = std::move(bytes)](std::ostream& out) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
          }};
}

// Runs the writer into memory; for weight blobs this builds the full contents at once.
std::string NemoBlob::bytes() const {
  std::ostringstream out;
  write(out);
  return std::move(out).str();
}

void TorchStateDict::addFloats(const std::string& name, std::vector<std::int64_t> shape,
                               const std::vector<float>& values) {
  // Copies the floats' bytes in host order; the shape is taken as given.
  std::string bytes(values.size() * sizeof(float), '\0');
  std::copy_n(reinterpret_cast<const char*>(values.data()), bytes.size(), bytes.data());
  addTensor(name, std::move(shape), NemoBlob::of(std::move(bytes)));
}

void TorchStateDict::addTensor(const std::string& name, std::vector<std::int64_t> shape,
                               NemoBlob data) {
  // Each tensor gets its own fresh float32 storage with offset 0. The empty stride makes
  // pickleTensor use contiguous strides.
  const std::string key = nextKey();
  storages.push_back({key, TorchStorageType::float32, elementsOf(shape), std::move(data)});
  tensors.push_back({name, key, 0, std::move(shape), {}});
}

void TorchStateDict::addLong(const std::string& name, std::int64_t value) {
  const std::string key = nextKey();
  std::string bytes;
  // Eight little-endian bytes in a one-element int64 storage, with an empty shape for a scalar.
  putLittle(bytes, static_cast<std::uint64_t>(value), 8);
  storages.push_back({key, TorchStorageType::int64, 1, NemoBlob::of(std::move(bytes))});
  tensors.push_back({name, key, 0, {}, {}});
}

// PROTO 2, an OrderedDict filled by SETITEMS with name → rebuilt tensor, then an empty dict
// holding "_metadata" applied by BUILD, then STOP. storages.at throws std::out_of_range for a
// tensor whose storage key is absent.
std::string torchStateDictPickle(const TorchStateDict& stateDict,
                                 const std::vector<std::string>& metadataPrefixes) {
  std::map<std::string, const TorchStorage*> storages;
  for (const TorchStorage& storage : stateDict.storages) storages[storage.key] = &storage;
  Pickler p;
  p.raw('\x80');
  p.raw('\x02');
  p.orderedDict();
  p.setItems(stateDict.tensors, [&](const TorchTensor& tensor) {
    pickleTensor(p, tensor, *storages.at(tensor.storage));
  });
  // The state: {"_metadata": OrderedDict(prefix → {"version": 1})}.
  p.raw('}');
  p.memoize();
  p.string("_metadata");
  p.orderedDict();
  // An empty list means prefixes are derived from the tensor names.
  const std::vector<std::string> prefixes =
      metadataPrefixes.empty() ? modulePrefixes(stateDict) : metadataPrefixes;
  // Each prefix maps to a fresh dict {"version": 1}; the "version" string is written once and
  // fetched from the memo afterwards.
  p.setItems(prefixes, [&](const std::string& prefix) {
    p.string(prefix);
    p.raw('}');
    p.memoize();
    p.string("version", "str:version");
    p.integer(1);
    p.raw('s');
  });
  p.raw('s');
  p.raw('b');
  p.raw('.');
  return p.take();
}

// The layout pass computes every offset and padding, and so the exact total, without reading any
// data. The writer then streams each local header, its data through the CRC counter and its
// descriptor, then the central directory and end records. E.g. a 16-character name
// "archive/data.pkl" at offset 0 would put data at 30 + 16 + 4 = 50, so padding 14 moves it to 64.
NemoBlob torchZip(const std::string& folder,
                  std::vector<std::pair<std::string, NemoBlob>> records) {
  auto entries = std::make_shared<std::vector<ZipEntry>>();
  std::uint64_t cursor = 0;
  for (auto& [name, data] : records) {
    ZipEntry entry{.name = folder + "/" + name, .data = std::move(data), .headerOffset = cursor};
    // The entry headers have 4-byte size and offset fields, so both the entry size and its
    // starting offset must fit below 0xFFFFFFFF.
    if (entry.data.size >= 0xFFFFFFFFull || cursor >= 0xFFFFFFFFull) {
      throw std::invalid_argument("The synthetic zip writer keeps below 4 GiB");
    }
    const std::uint64_t start = cursor + 30 + entry.name.size() + 4;
    entry.padding = (kZipAlignment - start % kZipAlignment) % kZipAlignment;
    cursor = start + entry.padding + entry.data.size + kDescriptorBytes;
    entries->push_back(std::move(entry));
  }
  std::uint64_t directorySize = 0;
  for (const ZipEntry& entry : *entries) directorySize += 46 + entry.name.size();
  // Entries and descriptors, the central directory, then the three end records.
  const std::uint64_t total = cursor + directorySize + 56 + 20 + 22;
  const std::uint64_t directoryOffset = cursor;
  // The shared entry list lets copies of the blob write the same layout.
  return {total, [entries, directoryOffset, directorySize](std::ostream& out) {
            std::vector<std::uint32_t> crcs;
            for (const ZipEntry& entry : *entries) {
              const std::string header = localHeader(entry);
              out.write(header.data(), static_cast<std::streamsize>(header.size()));
              CrcBuffer counting(out);
              std::ostream counted(&counting);
              entry.data.write(counted);
              // Flushes so every byte has passed through the counter before the CRC is read.
              counted.flush();
              // Kept for the central directory, which is written only after all the data.
              crcs.push_back(counting.crc());
              std::string descriptor;
              putLittle(descriptor, 0x08074b50, 4);
              putLittle(descriptor, counting.crc(), 4);
              putLittle(descriptor, entry.data.size, 4);
              putLittle(descriptor, entry.data.size, 4);
              out.write(descriptor.data(), static_cast<std::streamsize>(descriptor.size()));
            }
            for (std::size_t i = 0; i < entries->size(); ++i) {
              const std::string header = centralHeader((*entries)[i], crcs[i]);
              out.write(header.data(), static_cast<std::streamsize>(header.size()));
            }
            const std::string end = endRecords(entries->size(), directoryOffset, directorySize);
            out.write(end.data(), static_cast<std::streamsize>(end.size()));
          }};
}

// Records go in this order: data.pkl, the storages as data/<key> in text order of their keys,
// version "3\n", then the extra records. A non-empty pickle replaces the generated one while the
// storages stay the same.
NemoBlob torchCheckpoint(const TorchStateDict& stateDict, const std::string& folder,
                         std::string pickle,
                         std::vector<std::pair<std::string, NemoBlob>> extraRecords) {
  std::vector<std::pair<std::string, NemoBlob>> records;
  records.emplace_back("data.pkl",
                       NemoBlob::of(pickle.empty() ? torchStateDictPickle(stateDict) : pickle));
  // torch.save writes the storages in the order of their keys as text: 0, 1, 10, 11, …, 2.
  std::vector<const TorchStorage*> storages;
  for (const TorchStorage& storage : stateDict.storages) storages.push_back(&storage);
  std::sort(storages.begin(), storages.end(),
            [](const TorchStorage* a, const TorchStorage* b) { return a->key < b->key; });
  for (const TorchStorage* storage : storages) {
    records.emplace_back("data/" + storage->key, storage->data);
  }
  records.emplace_back("version", NemoBlob::of("3\n"));
  for (auto& record : extraRecords) records.push_back(std::move(record));
  return torchZip(folder, std::move(records));
}

// Hand-encodes a SentencePiece model protobuf: repeated field 1 holds pieces (string, float score,
// type), field 2 the trainer spec and field 3 the normalizer spec. Each tag is the field number
// shifted left by 3, with 2 for length-delimited fields and 0 for varints.
std::string sentencePieceModel(const std::vector<SentencePieceEntry>& pieces) {
  // Seven bits per byte, low first, with the high bit set while more bytes follow; e.g. 300 gives
  // AC 02. A negative value cast to 64 bits takes ten bytes.
  auto varint = [](std::string& out, std::uint64_t value) {
    do {
      out += static_cast<char>((value & 0x7F) | (value > 0x7F ? 0x80 : 0));
      value >>= 7;
    } while (value > 0);
  };
  auto field = [&](std::string& out, int number, const std::string& bytes) {
    varint(out, static_cast<std::uint64_t>(number) << 3 | 2);
    varint(out, bytes.size());
    out += bytes;
  };
  auto number = [&](std::string& out, int fieldNumber, std::int64_t value) {
    varint(out, static_cast<std::uint64_t>(fieldNumber) << 3);
    varint(out, static_cast<std::uint64_t>(value));
  };
  std::string model;
  for (const SentencePieceEntry& entry : pieces) {
    std::string piece;
    field(piece, 1, entry.piece);
    piece += '\x15';  // field 2, 32-bit
    std::uint32_t bits = 0;
    // The score's bit pattern is copied into an integer, so putLittle writes it little-endian
    // whatever the host order.
    std::copy_n(reinterpret_cast<const char*>(&entry.score), 4, reinterpret_cast<char*>(&bits));
    putLittle(piece, bits, 4);
    number(piece, 3, entry.type);
    field(model, 1, piece);
  }
  std::string trainer;
  number(trainer, 3, 2);  // BPE
  number(trainer, 4, static_cast<std::int64_t>(pieces.size()));
  number(trainer, 40, 0);   // unk_id
  number(trainer, 41, -1);  // bos_id
  number(trainer, 42, -1);  // eos_id
  const bool bytes = std::any_of(pieces.begin(), pieces.end(), [](const SentencePieceEntry& entry) {
    return entry.type == SentencePieceEntry::byte;
  });
  // Set only when at least one byte piece exists.
  if (bytes) number(trainer, 35, 1);  // byte_fallback
  field(model, 2, trainer);
  std::string normalizer;
  field(normalizer, 1, "identity");
  number(normalizer, 3, 1);  // add_dummy_prefix
  number(normalizer, 4, 1);  // remove_extra_whitespaces
  number(normalizer, 5, 1);  // escape_whitespaces
  field(model, 3, normalizer);
  return model;
}

// Prepends a "./" folder entry. Each member is a pax header block, the mtime record padded to 512,
// then its ustar header and data padded to 512. Two zero blocks end the archive, and the total is
// rounded up to 10240. E.g. "./" plus one 100-byte file: 1536 + 2048 + 1024 = 4608, rounded to
// 10240.
NemoBlob paxTar(std::vector<std::pair<std::string, NemoBlob>> members) {
  members.insert(members.begin(), {"./", NemoBlob::of("")});
  auto entries =
      std::make_shared<std::vector<std::pair<std::string, NemoBlob>>>(std::move(members));
  const std::string pax = paxRecord("mtime", "1754000000.25");
  std::uint64_t total = 0;
  for (const auto& [name, data] : *entries) {
    total += kTarBlock + padded(pax.size()) + kTarBlock + padded(data.size);
  }
  total += 2 * kTarBlock;
  total = (total + kTarRecord - 1) / kTarRecord * kTarRecord;
  return {total, [entries, pax, total](std::ostream& out) {
            std::uint64_t written = 0;
            auto put = [&](const std::string& bytes) {
              out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
              written += bytes.size();
            };
            for (const auto& [name, data] : *entries) {
              // A name ending in "/" is a folder: size 0, type '5', mode 755.
              const bool folder = name.ends_with('/');
              put(tarHeader("././@PaxHeader", pax.size(), 'x', "0000000"));
              put(pax + std::string(padded(pax.size()) - pax.size(), '\0'));
              put(tarHeader(name, folder ? 0 : data.size, folder ? '5' : '0',
                            folder ? "0000755" : "0000644"));
              data.write(out);
              written += data.size;
              const std::uint64_t pad = padded(data.size) - data.size;
              writeZeros(out, pad);
              written += pad;
            }
            // Zero-fills the closing blocks and the rest of the last record, up to the total
            // promised in advance.
            writeZeros(out, total - written);
          }};
}

NemoBlob nemoArchive(const NemoParts& parts) {
  const std::string hash = parts.tokenizerHash;
  // Member order: tokenizer, config, weights, each named with a leading "./".
  return paxTar({{"./" + hash + "_tokenizer.model", NemoBlob::of(parts.tokenizerModel)},
                 {"./model_config.yaml", NemoBlob::of(parts.config)},
                 {"./model_weights.ckpt", parts.weights}});
}

void writeNemo(const std::filesystem::path& file, const NemoParts& parts) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  nemoArchive(parts).write(out);
  // A file that could not be opened or written shows up as a failed stream here, after everything
  // has been streamed.
  if (!out.flush()) throw std::runtime_error("Cannot write " + file.string());
}

std::string nemoConfigYaml(const NemoModelSpec& modelSpec,
                           const std::vector<std::pair<std::string, std::string>>& edits) {
  std::vector<YamlNode> tree =
      configTree(modelSpec, std::string(kSyntheticTokenizerHash) + "_tokenizer.model");
  // Edits apply in order, so a later edit sees the result of earlier ones.
  for (const auto& [path, value] : edits) applyEdit(tree, path, value);
  std::string text;
  for (const YamlNode& node : tree) render(node, 0, text);
  return text;
}

// The Hann window has windowLength entries, and the filterbank is shaped {1, features, fftSize / 2
// + 1} from the preprocessor's own settings. These are fixed values and draw no random seeds.
void addPreprocessorBuffers(TorchStateDict& stateDict, int features) {
  mlrt::MelPreprocessor::Settings settings;
  settings.features = features;
  const auto fb = mlrt::MelPreprocessor::slaneyFilterbank(settings);
  stateDict.addFloats("preprocessor.featurizer.window", {settings.windowLength},
                      mlrt::MelPreprocessor::symmetricHann(settings.windowLength));
  stateDict.addFloats("preprocessor.featurizer.fb", {1, features, settings.fftSize / 2 + 1},
                      std::vector<float>(fb.data(), fb.data() + fb.size()));
}

// Tensor order is fixed: preprocessor buffers, pre-encode convolutions, encoder layers, prediction
// network, joint. Since seeds and storage keys follow that order, the same spec and seed give
// identical bytes.
TorchStateDict randomNemoStateDict(const NemoModelSpec& modelSpec, std::uint32_t seed) {
  TorchStateDict stateDict;
  SyntheticWeights w(stateDict, seed);
  if (modelSpec.preprocessorBuffers) addPreprocessorBuffers(stateDict, modelSpec.features);
  const std::int64_t c = modelSpec.channels;
  for (const char* conv : {"conv.0", "conv.2", "conv.3", "conv.5", "conv.6"}) {
    // conv.3 and conv.6 are 1x1 with c inputs; the others are 3x3 with a single input channel.
    const bool pointwise = conv == std::string("conv.3") || conv == std::string("conv.6");
    w.random(
        std::string("encoder.pre_encode.") + conv + ".weight",
        pointwise ? std::vector<std::int64_t>{c, c, 1, 1} : std::vector<std::int64_t>{c, 1, 3, 3});
    w.random(std::string("encoder.pre_encode.") + conv + ".bias", {c});
  }
  // The feature count is halved three times, rounding up each time; e.g. 80 features gives 40, 20,
  // 10, so c = 256 yields 2560.
  const std::int64_t flat = c * ((((modelSpec.features + 1) / 2 + 1) / 2 + 1) / 2);
  w.random("encoder.pre_encode.out.weight", {modelSpec.modelWidth, flat});
  w.random("encoder.pre_encode.out.bias", {modelSpec.modelWidth});
  for (int layer = 0; layer < modelSpec.layers; ++layer) addLayer(w, modelSpec, layer);
  const std::int64_t h = modelSpec.predictionHidden;
  w.random("decoder.prediction.embed.weight", {modelSpec.vocabulary + 1, h});
  // Two LSTM layers, matching pred_rnn_layers in the config; the four gates make 4 * h rows.
  for (int layer = 0; layer < 2; ++layer) {
    const std::string suffix = "_l" + std::to_string(layer);
    w.random("decoder.prediction.dec_rnn.lstm.weight_ih" + suffix, {4 * h, h});
    w.random("decoder.prediction.dec_rnn.lstm.weight_hh" + suffix, {4 * h, h});
    w.random("decoder.prediction.dec_rnn.lstm.bias_ih" + suffix, {4 * h});
    w.random("decoder.prediction.dec_rnn.lstm.bias_hh" + suffix, {4 * h});
  }
  const std::int64_t j = modelSpec.jointHidden;
  w.random("joint.pred.weight", {j, h});
  w.random("joint.pred.bias", {j});
  w.random("joint.enc.weight", {j, modelSpec.modelWidth});
  w.random("joint.enc.bias", {j});
  // With joint dropout set, the output linear moves from index 1 to index 2, matching the config's
  // dropout value.
  const std::string output = modelSpec.jointDropout ? "joint.joint_net.2" : "joint.joint_net.1";
  w.random(output + ".weight", {modelSpec.vocabulary + 6, j});
  w.random(output + ".bias", {modelSpec.vocabulary + 6});
  return stateDict;
}

// Id 0 is "<unk>". Every third id starts with the "▁" word marker and the rest with "p", and
// scores fall as -id; e.g. vocabulary 4 gives <unk>, p1, p2, ▁w3.
std::vector<SentencePieceEntry> syntheticPieces(int vocabulary) {
  std::vector<SentencePieceEntry> pieces = {{"<unk>", 0.0f, SentencePieceEntry::unknown}};
  for (int id = 1; id < vocabulary; ++id) {
    pieces.push_back({(id % 3 == 0 ? "\u2581w" : "p") + std::to_string(id), -static_cast<float>(id),
                      SentencePieceEntry::normal});
  }
  return pieces;
}

// Fields not set here keep NemoModelSpec's defaults.
NemoModelSpec fullSizeNemoSpec(int vocabulary) {
  NemoModelSpec modelSpec;
  modelSpec.modelWidth = 1024;
  modelSpec.layers = 24;
  modelSpec.heads = 8;
  modelSpec.channels = 256;
  modelSpec.vocabulary = vocabulary;
  modelSpec.predictionHidden = 640;
  modelSpec.jointHidden = 640;
  modelSpec.useBias = false;
  return modelSpec;
}

NemoParts syntheticNemo(const NemoModelSpec& modelSpec, std::uint32_t seed) {
  NemoParts parts;
  parts.config = nemoConfigYaml(modelSpec);
  // The weights stay a lazy blob; nothing random is generated until the archive is written.
  parts.weights = torchCheckpoint(randomNemoStateDict(modelSpec, seed));
  parts.tokenizerModel = sentencePieceModel(syntheticPieces(modelSpec.vocabulary));
  parts.tokenizerHash = kSyntheticTokenizerHash;
  return parts;
}

}  // namespace testsupport
