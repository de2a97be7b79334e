/*
 * Builds a small synthetic .nemo checkpoint with the test-side writer, spoils it in one place per
 * case, and expects NemoCheckpoint::read to refuse it with the expected error code and a one-line
 * description that names what was refused. Variant holds optional edit hooks, and build applies
 * them in a fixed order: state dict, pickle, zip bytes of model_weights.ckpt, tokenizer pieces,
 * configuration YAML, then the whole tar file. Each hook therefore sees the output of the stages
 * before it. The zip and tar helpers patch fields at their standard byte offsets and set checksums
 * again wherever a case must still pass the format's own checks. Baseline tests show that the
 * unedited checkpoint and resolvable interpolations are read, and a sparse byte source checks that
 * a zip's claimed directory size is not read blindly.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Tests/Support/NemoWriter.h"
#include "Velnor/ModelStore/Nemo/ByteSource.h"
#include "Velnor/ModelStore/Nemo/NemoCheckpoint.h"
#include "Velnor/ModelStore/Nemo/TorchZipArchive.h"
#include "Velnor/ModelStore/NemoImportError.h"

namespace velnor::nemo {
namespace {

using testsupport::NemoBlob;
using testsupport::SentencePieceEntry;
using testsupport::TorchStateDict;

// A tiny synthetic checkpoint, wrong in the one place a case changes.
struct Variant {
  // Key/value pairs handed to nemoConfigYaml; an empty value stands for a key left out, as the
  // "has no decoder.vocab_size" expectation shows.
  std::vector<std::pair<std::string, std::string>> configEdits;
  std::function<void(std::string&)> editConfig;  // model_config.yaml, after the edits
  std::function<void(TorchStateDict&)> editStateDict;
  std::function<void(std::string&)> editPickle;
  std::function<void(std::string&)> editWeights;  // model_weights.ckpt
  std::function<void(std::vector<SentencePieceEntry>&)> editPieces;
  std::function<void(std::string&)> editFile;
  // Records added to the weights zip, named below its model_weights/ folder, e.g. "extra" or
  // "byteorder".
  std::vector<std::pair<std::string, std::string>> extraRecords;
  // Left default-constructed unless a case needs another size, as the byte-pieces case does with a
  // vocabulary of 1024.
  testsupport::NemoModelSpec modelSpec;
};

std::string build(const Variant& variant) {
  TorchStateDict stateDict = testsupport::randomNemoStateDict(variant.modelSpec, 7);
  if (variant.editStateDict) variant.editStateDict(stateDict);
  // The pickle is written after the state-dict edit, so it describes the edited tensors;
  // editPickle then changes bytes that the stateDict no longer matches.
  std::string pickle = testsupport::torchStateDictPickle(stateDict);
  if (variant.editPickle) variant.editPickle(pickle);
  std::vector<std::pair<std::string, NemoBlob>> extra;
  for (const auto& [name, bytes] : variant.extraRecords)
    extra.emplace_back(name, NemoBlob::of(bytes));
  // The state dict supplies the storage records and the separately passed pickle becomes data.pkl,
  // so the two can disagree.
  std::string weights =
      testsupport::torchCheckpoint(stateDict, "model_weights", pickle, std::move(extra)).bytes();
  if (variant.editWeights) variant.editWeights(weights);
  auto pieces = testsupport::syntheticPieces(variant.modelSpec.vocabulary);
  if (variant.editPieces) variant.editPieces(pieces);
  testsupport::NemoParts parts;
  parts.config = testsupport::nemoConfigYaml(variant.modelSpec, variant.configEdits);
  if (variant.editConfig) variant.editConfig(parts.config);
  parts.weights = NemoBlob::of(std::move(weights));
  parts.tokenizerModel = testsupport::sentencePieceModel(pieces);
  parts.tokenizerHash = "5b1c9e0d2f7a4c3b8e6d1a0f9c2b7e4d";
  std::string file = testsupport::nemoArchive(parts).bytes();
  // Runs last, on the finished tar, so tar-level cases already contain every inner edit.
  if (variant.editFile) variant.editFile(file);
  return file;
}

// ASSERT_NE returns from this void helper when the pattern is absent, so a case never replaces at
// npos; the test then fails with the missing pattern shown.
void replaceFirst(std::string& bytes, const std::string& from, const std::string& to) {
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  bytes.replace(at, from.size(), to);
}

// Writes value as four little-endian bytes, the byte order of every zip header field.
void putLittle32(std::string& bytes, size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t little32(const std::string& bytes, size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// The central directory entry of data.pkl: the first one.
size_t centralEntry(const std::string& zip) {
  return zip.find(std::string("PK\x01\x02", 4));
}

// The central directory entry of the record of that name (below the top folder).
size_t centralEntry(const std::string& zip, const std::string& name) {
  const std::string mark("PK\x01\x02", 4);
  // Visits every central directory signature in turn; stepping from at + 4 moves past the current
  // one.
  for (size_t at = zip.find(mark); at != std::string::npos; at = zip.find(mark, at + 4)) {
    // The file name length is the 2-byte field at offset 28 of a central header, read here as four
    // bytes and masked.
    const size_t length = little32(zip, at + 28) & 0xFFFF;
    // Names in this zip carry the model_weights/ folder and start at offset 46, so "version" is
    // matched as "model_weights/version".
    if (zip.compare(at + 46, length, "model_weights/" + name) == 0) return at;
  }
  // On no match the test is marked failed but goes on, with 0 returned as the offset.
  ADD_FAILURE() << name;
  return 0;
}

// Where the data of a record starts, from its local header.
size_t dataStart(const std::string& zip, size_t entry) {
  // Offset 42 of a central entry holds where its local header starts.
  const size_t local = little32(zip, entry + 42);
  // A local header is 30 fixed bytes followed by the name (length at 26) and the extra field
  // (length at 28); e.g. a 22-byte name with no extra field puts the data at local + 52.
  return local + 30 + (little32(zip, local + 26) & 0xFFFF) + (little32(zip, local + 28) & 0xFFFF);
}

// Makes the record `grown` reach over the whole of `covered`, which follows it, with a matching
// checksum: two records that share bytes, each well formed on its own.
void growOver(std::string& zip, const std::string& grown, const std::string& covered) {
  const size_t entry = centralEntry(zip, grown);
  const size_t start = dataStart(zip, entry);
  const size_t coveredEntry = centralEntry(zip, covered);
  // Size from the grown record's data start to the end of the covered record's data; e.g. start
  // 1000, covered data at 1200 of 100 bytes gives 300.
  const size_t size = dataStart(zip, coveredEntry) + little32(zip, coveredEntry + 24) - start;
  // Compressed size (offset 20) and uncompressed size (offset 24) are set alike, as for a stored
  // record, and only the central entry is patched.
  putLittle32(zip, entry + 20, static_cast<std::uint32_t>(size));
  putLittle32(zip, entry + 24, static_cast<std::uint32_t>(size));
  // The CRC-32 at offset 16 is taken over the whole grown span, so the checksum matches and only
  // the overlap is left to refuse.
  putLittle32(zip, entry + 16,
              static_cast<std::uint32_t>(crc32(
                  0, reinterpret_cast<const Bytef*>(zip.data() + start), static_cast<uInt>(size))));
}

// Renames a member in its ustar header and sets the header's checksum again.
void renameTarMember(std::string& tar, const std::string& from, const std::string& to) {
  size_t header = 0;
  // Compares the name with its terminating NUL so that longer names with the same start do not
  // match; headers sit on 512-byte boundaries, so every block is tried.
  while (tar.compare(header, from.size() + 1, from + '\0') != 0) {
    header += 512;
    ASSERT_LT(header, tar.size()) << from;
  }
  // The ustar name field is 100 bytes, padded here with NULs; `to` must fit in it.
  tar.replace(header, 100, to + std::string(100 - to.size(), '\0'));
  unsigned sum = 0;
  // A ustar checksum is the sum of all 512 header bytes with the 8-byte checksum field at 148
  // counted as spaces.
  for (size_t i = 0; i < 512; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(tar[header + i]);
  }
  char digits[8];
  // Six octal digits go into the field; its last two bytes stay as the writer left them.
  std::snprintf(digits, sizeof digits, "%06o", sum);
  tar.replace(header + 148, 6, digits);
}

// Sets the strides of the named tensor.
std::function<void(TorchStateDict&)> strides(const std::string& name,
                                             std::vector<std::int64_t> stride) {
  // Captures by value so the hook outlives the arguments; it sets the strides of every tensor with
  // that name.
  return [name, stride](TorchStateDict& d) {
    for (auto& tensor : d.tensors) {
      if (tensor.name == name) tensor.stride = stride;
    }
  };
}

std::string gzipped(const std::string& bytes) {
  z_stream stream{};
  // windowBits of 15 + 16 asks zlib for a gzip wrapper around a 32 KiB-window deflate stream.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound plus a margin, so one Z_FINISH call can write the whole stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Trims the buffer to the bytes deflate actually produced.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct RefusalCase {
  const char* name;
  Variant variant;
  NemoImportErrorCode code;
  const char* fragment;  // the description names what was refused
};

// GoogleTest uses this to print a parameter; only the case name is printed, since Variant holds
// std::function members.
void PrintTo(const RefusalCase& row, std::ostream* out) {
  *out << row.name;
}

// Each row spoils one thing and names the error code plus a fragment that the description must
// contain; the fragments quote the expected wording, so a change to a message means a change here.
std::vector<RefusalCase> refusalCases() {
  using Code = NemoImportErrorCode;
  // One list serves all three duration keys, so setting all three reaches the check of allowed
  // values, while setting one makes them disagree.
  const auto durations = std::string("[0, 1, 2, 4, 8]");
  // Rows without a helper patch bytes directly: p[1] is the version byte after the pickle PROTO
  // opcode; byte 10 of a central entry is the compression method, where 8 means deflate; strides
  // (1, 1) send indices (0, 1) and (1, 0) of a 2-D tensor to the same element 1.
  return {
      {"foreign global",
       {.editPickle =
            [](std::string& p) {
              // Swaps the module and name lines of the GLOBAL opcode 'c' while keeping the
              // pickle's structure, so the refusal comes from the global itself.
              replaceFirst(p, "ccollections\nOrderedDict\n", "cos\nsystem\n");
            }},
       Code::unsupportedModel,
       "foreign global \"os.system\""},
      {"protocol 4",
       {.editPickle = [](std::string& p) { p[1] = 4; }},
       Code::unsupportedModel,
       "pickle protocol 4"},
      {"tensor past its storage",
       {.editStateDict = [](TorchStateDict& d) { d.tensors[3].offset = 1; }},
       Code::malformedFile,
       "past its storage"},
      {"tensor of stride 0",
       {.editStateDict = strides("encoder.pre_encode.out.weight", {0, 0})},
       Code::malformedFile,
       "\"encoder.pre_encode.out.weight\" of strides (0, 0), which reach elements of its "
       "storage more than once"},
      {"tensor folding back over itself",
       {.editStateDict = strides("encoder.pre_encode.out.weight", {1, 1})},
       Code::malformedFile,
       "of strides (1, 1), which reach elements of its storage more than once"},
      {"negative stride",
       {.editStateDict = strides("encoder.pre_encode.out.weight", {-1, 1})},
       Code::malformedFile,
       "data.pkl has a tensor stride with a negative value"},
      {"overlapping zip records",
       {.editWeights = [](std::string& zip) { growOver(zip, "version", "extra"); },
        .extraRecords = {{"extra", std::string(100, 'x')}}},
       Code::malformedFile,
       "has the records \"model_weights/version\" and \"model_weights/extra\" overlapping"},
      {"tar member named out of the archive",
       {.editFile =
            [](std::string& f) {
              // renameTarMember sets the checksum again, so the path is the only fault.
              renameTarMember(f, "./model_config.yaml", "../model_config.yaml");
            }},
       Code::malformedFile,
       "holds the member \"../model_config.yaml\", whose name leads out of the archive's "
       "folder"},
      {"tar member named from the root",
       {.editFile =
            [](std::string& f) {
              renameTarMember(f, "./model_config.yaml", "/model_config.yaml");
            }},
       Code::malformedFile,
       "holds the member \"/model_config.yaml\", whose name leads out"},
      {"deeply nested configuration",
       {.editConfig =
            [](std::string& yaml) {
              yaml = "deep: " + std::string(3000, '[') + std::string(3000, ']') + "\n" + yaml;
            }},
       Code::malformedFile,
       "model_config.yaml nests its values too deeply (line 1)"},
      {"configuration of too many values",
       {.editConfig =
            [](std::string& yaml) {
              // One flow list of 70001 values, above the 65536 limit named in the expected
              // description.
              std::string list = "many: [0";
              for (int i = 0; i < 70000; ++i) list += ",0";
              yaml = list + "]\n" + yaml;
            }},
       Code::malformedFile,
       "model_config.yaml holds more than 65536 values (line 1)"},
      {"compressed zip entry",
       {.editWeights = [](std::string& zip) { zip[centralEntry(zip) + 10] = 8; }},
       Code::unsupportedModel,
       "compressed record \"model_weights/data.pkl\""},
      {"record past the tar member",
       {.editWeights =
            [](std::string& zip) {
              // Sets both sizes of data.pkl (offsets 20 and 24) far beyond the bytes of the
              // weights member inside the tar.
              putLittle32(zip, centralEntry(zip) + 20, 0x7FFFFFF0);
              putLittle32(zip, centralEntry(zip) + 24, 0x7FFFFFF0);
            }},
       Code::malformedFile,
       "running past the end of its archive member"},
      {"member past the end",
       {.editFile = [](std::string& f) { f.resize(f.find(std::string("PK\x01\x02", 4))); }},
       Code::malformedFile,
       "runs past the end of the file"},
      {"gzip tar",
       {.editFile = [](std::string& f) { f = gzipped(f); }},
       Code::unsupportedModel,
       "gzip-compressed"},
      {"missing key",
       {.editStateDict =
            [](TorchStateDict& d) {
              // std::erase_if (C++20) drops the tensor from the state dict, so neither the pickle
              // nor the records contain it.
              std::erase_if(d.tensors, [](const auto& t) {
                return t.name == "encoder.layers.1.norm_out.bias";
              });
            }},
       Code::unsupportedModel,
       "has no encoder.layers.1.norm_out.bias"},
      {"unknown key",
       {.editStateDict =
            [](TorchStateDict& d) {
              // A one-dimensional tensor of two floats under a key the importer does not expect.
              d.addFloats("ctc_decoder.decoder_layers.0.weight", {2}, {1.0f, 2.0f});
            }},
       Code::unsupportedModel,
       "unexpected key \"ctc_decoder.decoder_layers.0.weight\""},
      {"bias mismatch",
       {.configEdits = {{"encoder.use_bias", "false"}}},
       Code::unsupportedModel,
       "use_bias to false, but the checkpoint has encoder.layers.0.feed_forward1.linear1.bias"},
      {"other durations",
       {.configEdits = {{"decoding.durations", durations},
                        {"model_defaults.tdt_durations", durations},
                        {"loss.tdt_kwargs.durations", durations}}},
       Code::unsupportedModel,
       "knows only [0, 1, 2, 3, 4]"},
      {"durations that disagree",
       {.configEdits = {{"decoding.durations", durations}}},
       Code::unsupportedModel,
       "other durations in model_defaults.tdt_durations"},
      {"vocabulary count mismatch",
       {.editPieces = [](std::vector<SentencePieceEntry>& p) { p.pop_back(); }},
       Code::unsupportedModel,
       "the tokenizer has 11 pieces but decoder.vocab_size is 12"},
      {"byte pieces",
       {.editPieces =
            [](std::vector<SentencePieceEntry>& p) {
              for (int byte = 0; byte < 256; ++byte) {  // SentencePiece wants all or none
                char piece[8];
                // SentencePiece writes byte pieces as "<0x..>" with two hex digits, e.g. byte 10
                // as "<0x0A>".
                std::snprintf(piece, sizeof piece, "<0x%02X>", byte);
                // Starting at index 1 keeps piece 0; the 1024-piece vocabulary leaves room for all
                // 256.
                p[1 + byte] = {piece, 0.0f, SentencePieceEntry::byte};
              }
            },
        .modelSpec = {.vocabulary = 1024}},
       Code::unsupportedModel,
       "byte pieces"},
      {"labels of another count",
       {.configEdits = {{"labels", "[a, b]"}}},
       Code::unsupportedModel,
       "lists 2 labels"},
      {"other normalisation",
       {.configEdits = {{"preprocessor.normalize", "all_features"}}},
       Code::unsupportedModel,
       "preprocessor.normalize to \"all_features\""},
      {"other window",
       {.configEdits = {{"preprocessor.window", "hamming"}}},
       Code::unsupportedModel,
       "preprocessor.window to \"hamming\""},
      {"no log",
       {.configEdits = {{"preprocessor.log", "false"}}},
       Code::unsupportedModel,
       "preprocessor.log"},
      {"magnitude",
       {.configEdits = {{"preprocessor.mag_power", "1.0"}}},
       Code::unsupportedModel,
       "preprocessor.mag_power"},
      {"frame splicing",
       {.configEdits = {{"preprocessor.frame_splicing", "3"}}},
       Code::unsupportedModel,
       "preprocessor.frame_splicing"},
      {"exact padding",
       {.configEdits = {{"preprocessor.exact_pad", "true"}}},
       Code::unsupportedModel,
       "preprocessor.exact_pad"},
      {"padding to 16 (NeMo's default)",
       {.configEdits = {{"preprocessor.pad_to", ""}}},
       Code::unsupportedModel,
       "preprocessor.pad_to"},
      {"mel norm",
       {.configEdits = {{"preprocessor.mel_norm", "null"}}},
       Code::unsupportedModel,
       "preprocessor.mel_norm"},
      {"limited attention",
       {.configEdits = {{"encoder.att_context_size", "[70, 13]"}}},
       Code::unsupportedModel,
       "encoder.att_context_size"},
      {"absolute positions",
       {.configEdits = {{"encoder.self_attention_model", "abs_pos"}}},
       Code::unsupportedModel,
       "encoder.self_attention_model"},
      {"causal convolutions",
       {.configEdits = {{"encoder.conv_context_size", "causal"}}},
       Code::unsupportedModel,
       "encoder.conv_context_size"},
      {"layer-norm convolutions",
       {.configEdits = {{"encoder.conv_norm_type", "layer_norm"}}},
       Code::unsupportedModel,
       "encoder.conv_norm_type"},
      {"other subsampling",
       {.configEdits = {{"encoder.subsampling", "striding"}}},
       Code::unsupportedModel,
       "encoder.subsampling to \"striding\""},
      {"LSTM projection",
       {.configEdits = {{"decoder.prednet.rnn_hidden_size", "4"}}},
       Code::unsupportedModel,
       "decoder.prednet.rnn_hidden_size"},
      {"an RNN-T",
       {.configEdits = {{"decoding.model_type", ""}}},
       Code::unsupportedModel,
       "no decoding.model_type"},
      {"shape against the configuration",
       {.configEdits = {{"encoder.n_heads", "4"}}},
       Code::unsupportedModel,
       "encoder.layers.0.self_attn.pos_bias_u has the shape [2, 8]"},
      {"missing configuration key",
       {.configEdits = {{"decoder.vocab_size", ""}}},
       Code::unsupportedModel,
       "has no decoder.vocab_size"},
      {"integers as weights",
       {.editStateDict =
            [](TorchStateDict& d) {
              // Retypes the storage that tensor 1 (the featurizer filter bank) uses.
              for (auto& storage : d.storages) {
                if (d.tensors[1].storage == storage.key) {
                  storage.type = testsupport::TorchStorageType::int64;
                  // int64 elements take 8 bytes, so halving the count keeps the storage's byte
                  // size when it held 4-byte floats.
                  storage.elements /= 2;
                }
              }
              d.tensors[1].shape = {200};
            }},
       Code::unsupportedModel,
       "preprocessor.featurizer.fb holds integers"},
      {"record of another size than its storage",
       {.editStateDict = [](TorchStateDict& d) { d.storages[2].elements -= 1; }},
       Code::malformedFile,
       "past its storage"},
      {"weights not little-endian",
       {.extraRecords = {{"byteorder", "big"}}},
       Code::unsupportedModel,
       "not stored little-endian"},
      {"damaged pickle",
       {.editWeights = [](std::string& zip) { replaceFirst(zip, "OrderedDict", "OrderedDicT"); }},
       Code::malformedFile,
       "data.pkl does not match its checksum"},
      {"not an archive",
       {.editFile = [](std::string& f) { f = std::string(4096, 'x'); }},
       Code::malformedFile,
       "ustar"},
      {"link in the archive",
       {.editFile =
            [](std::string& f) {
              // The first entry's header after its PAX header: "./", a directory.
              f[1024 + 156] = '2';
              // Byte 156 is the ustar type flag, and '2' marks a symbolic link; the checksum is
              // then set again by the same rule as in renameTarMember, so only the type is
              // refused.
              unsigned sum = 0;
              for (int i = 0; i < 512; ++i)
                sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(f[1024 + i]);
              char digits[8];
              std::snprintf(digits, sizeof digits, "%06o", sum);
              f.replace(1024 + 148, 6, digits);
            }},
       Code::unsupportedModel,
       "a symbolic link"},
      {"broken tar checksum",
       {.editFile = [](std::string& f) { f[1024 + 2] = 'x'; }},
       Code::malformedFile,
       "wrong checksum"},
  };
}

// Parameterised over refusalCases(): one test per mutation.
class NemoRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(NemoRefusalTest, RefusesNamingWhat) {
  const RefusalCase& row = GetParam();
  const std::string bytes = build(row.variant);
  try {
    // read must throw; reaching FAIL means the spoiled file was accepted.
    NemoCheckpoint::read(MemoryByteSource(bytes));
    FAIL() << "accepted";
  } catch (const NemoImportError& error) {
    EXPECT_EQ(error.code(), row.code) << error.description();
    EXPECT_NE(error.description().find(row.fragment), std::string::npos) << error.description();
    // Every description must stay on one line, whatever it quotes.
    EXPECT_EQ(error.description().find('\n'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Mutations, NemoRefusalTest, testing::ValuesIn(refusalCases()),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name)) {
                             // Test names allow only letters, digits and underscores, so "tensor
                             // of stride 0" becomes "tensor_of_stride_0".
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// OmegaConf may leave interpolations in, written against NeMo's whole training configuration.
TEST(NemoRefusalBaselineTest, InterpolationsAreFollowed) {
  Variant variant;
  // One interpolation written with NeMo's model. prefix and one without; both resolve inside the
  // same configuration, so the read must succeed.
  variant.configEdits = {{"decoding.durations", "${model.model_defaults.tdt_durations}"},
                         {"decoder.prednet.pred_hidden", "${model_defaults.pred_hidden}"}};
  EXPECT_NO_THROW(NemoCheckpoint::read(MemoryByteSource(build(variant))));
  // This one points at a key the configuration lacks, so it must be refused with the unresolved
  // text quoted.
  variant.configEdits = {{"decoder.vocab_size", "${tokenizer.vocab_size}"}};
  try {
    NemoCheckpoint::read(MemoryByteSource(build(variant)));
    FAIL() << "accepted";
  } catch (const NemoImportError& error) {
    EXPECT_NE(error.description().find("decoder.vocab_size = \"${tokenizer.vocab_size}\", which "
                                       "names no key"),
              std::string::npos)
        << error.description();
  }
}

TEST(NemoRefusalBaselineTest, TheUnchangedSyntheticCheckpointIsRead) {
  // An empty Variant applies no edit: the writer's checkpoint exactly as produced.
  const std::string bytes = build({});
  const NemoCheckpoint checkpoint = NemoCheckpoint::read(MemoryByteSource(bytes));
  EXPECT_EQ(checkpoint.vocabulary().size(), 12u);
  EXPECT_EQ(checkpoint.vocabulary()[0], "");
  // U+2581 is SentencePiece's word-boundary mark, which the vocabulary keeps as it is.
  EXPECT_EQ(checkpoint.vocabulary()[3], "\u2581w3");
  EXPECT_EQ(checkpoint.config().encoder.layers, 2);
}

// Names from the file reach the description escaped and cut: one readable line.
TEST(NemoRefusalBaselineTest, HostileNamesStayOnOneShortLine) {
  Variant variant;
  variant.editStateDict = [](TorchStateDict& d) {
    // An unexpected key holding a newline, an ANSI escape sequence and 500 more characters, which
    // the description must escape, strip and shorten.
    d.addFloats("evil\nname\x1b[2J" + std::string(500, 'x'), {1}, {0.0f});
  };
  try {
    NemoCheckpoint::read(MemoryByteSource(build(variant)));
    FAIL() << "accepted";
  } catch (const NemoImportError& error) {
    EXPECT_EQ(error.description().find('\n'), std::string::npos);
    EXPECT_EQ(error.description().find('\x1b'), std::string::npos);
    EXPECT_LT(error.description().size(), 300u);
    // The newline must appear as the two characters backslash and n, so the name stays
    // recognisable.
    EXPECT_NE(error.description().find("evil\\nname"), std::string::npos) << error.description();
  }
}

// A file of `size` bytes, zeros but for the bytes at its end, as a sparse file reads: a few
// kilobytes on disk. A read larger than the bytes a real checkpoint's header could take is
// refused, as running out of memory would.
class SparseTailSource final : public ByteSource {
 public:
  SparseTailSource(std::uint64_t size, std::string tail) : size_(size), tail_(std::move(tail)) {}
  std::uint64_t size() const override { return size_; }
  // Bytes before the tail read as zeros; e.g. size 10 and tail "ab" give tailStart 8, and read(7,
  // 3) returns "\0ab".
  std::string read(std::uint64_t offset, std::size_t count) const override {
    // Any single read above kLargestRead throws, so a reader that takes a claimed size at its word
    // fails with "asked for ..." instead of the expected description.
    if (count > kLargestRead) {
      throw NemoImportError::unreadableFile("asked for " + std::to_string(count) + " bytes");
    }
    std::string bytes(count, '\0');
    const std::uint64_t tailStart = size_ - tail_.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (offset + i >= tailStart) bytes[i] = tail_[offset + i - tailStart];
    }
    return bytes;
  }

  // 4 MiB.
  static constexpr std::size_t kLargestRead = std::size_t{4} << 20;

 private:
  std::uint64_t size_;
  std::string tail_;
};

// Encodes value in `width` little-endian bytes, e.g. little(45, 2) gives "\x2d\x00".
std::string little(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// The end of a zip whose end records claim a central directory of `directory` bytes just before
// them, over a hole, with enough entries for the size to look plausible.
std::string zipTailClaiming(std::uint64_t directory) {
  // The claimed directory starts at 4096 and runs for `directory` bytes, so the ZIP64 end record
  // follows it.
  const std::uint64_t end = 4096 + directory;  // where the ZIP64 end record lies
  // ZIP64 end record: signature, remaining size 44, versions 45, disk numbers 0, 20000 entries on
  // this disk and in all, then the directory's size and its offset 4096.
  const std::string zip64End = little(0x06064b50, 4) + little(44, 8) + little(45, 2) +
                               little(45, 2) + little(0, 4) + little(0, 4) + little(20000, 8) +
                               little(20000, 8) + little(directory, 8) + little(4096, 8);
  // The ZIP64 locator: signature, disk 0, where the ZIP64 end record lies, and one disk in all.
  const std::string locator = little(0x07064b50, 4) + little(0, 4) + little(end, 8) + little(1, 4);
  // The classic end record has its counts and sizes at 0xFFFF and 0xFFFFFFFF, which sends a reader
  // to the ZIP64 values.
  const std::string endRecord = little(0x06054b50, 4) + little(0, 4) + little(0xFFFF, 2) +
                                little(0xFFFF, 2) + little(0xFFFFFFFF, 4) + little(0xFFFFFFFF, 4) +
                                little(0, 2);
  return zip64End + locator + endRecord;
}

// What a zip's end records claim is read only as far as its bytes prove to be there: the
// directory a window at a time, refused at its first broken entry; one larger than any
// checkpoint's is refused unread.
TEST(NemoClaimedSizeTest, AZipDirectoryIsReadOnlyAsFarAsItsEntriesGo) {
  struct Claim {
    std::uint64_t directory;
    const char* refusal;
  };
  // 15 MiB is too large for one read below kLargestRead, so reaching "broken" means it was read in
  // windows and found zeros where the first entry should be; 2 GiB must be refused without any
  // read.
  for (const Claim& claim : {Claim{std::uint64_t{15} << 20, "has a broken central directory"},
                             Claim{std::uint64_t{2} << 30, "has an oversized central directory"}}) {
    SCOPED_TRACE(claim.directory);
    const std::string tail = zipTailClaiming(claim.directory);
    // The file size puts the tail exactly at the end, leaving the claimed directory in the zero
    // hole starting at 4096.
    const SparseTailSource source(4096 + claim.directory + tail.size(), tail);
    try {
      TorchZipArchive::read(source, source.whole(), "model_weights.ckpt");
      FAIL() << "accepted";
    } catch (const NemoImportError& error) {
      // Exact equality, so the source's own "asked for" refusal fails the test.
      EXPECT_EQ(error.description(), std::string("model_weights.ckpt ") + claim.refusal);
    }
  }
}

}  // namespace
}  // namespace velnor::nemo
