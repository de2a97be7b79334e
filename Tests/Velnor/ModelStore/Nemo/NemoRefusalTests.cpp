#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Tests/Support/NemoWriter.h"
#include "Velnor/ModelStore/Nemo/ByteSource.h"
#include "Velnor/ModelStore/Nemo/NemoCheckpoint.h"
#include "Velnor/ModelStore/NemoImportError.h"

namespace velnor::nemo {
namespace {

using testsupport::NemoBlob;
using testsupport::SentencePieceEntry;
using testsupport::TorchStateDict;

// A tiny synthetic checkpoint, wrong in the one place a case changes.
struct Variant {
  std::vector<std::pair<std::string, std::string>> configEdits;
  std::function<void(TorchStateDict&)> editStateDict;
  std::function<void(std::string&)> editPickle;
  std::function<void(std::string&)> editWeights;  // model_weights.ckpt
  std::function<void(std::vector<SentencePieceEntry>&)> editPieces;
  std::function<void(std::string&)> editFile;
  std::vector<std::pair<std::string, std::string>> extraRecords;
  testsupport::NemoModelSpec modelSpec;
};

std::string build(const Variant& variant) {
  TorchStateDict stateDict = testsupport::randomNemoStateDict(variant.modelSpec, 7);
  if (variant.editStateDict) variant.editStateDict(stateDict);
  std::string pickle = testsupport::torchStateDictPickle(stateDict);
  if (variant.editPickle) variant.editPickle(pickle);
  std::vector<std::pair<std::string, NemoBlob>> extra;
  for (const auto& [name, bytes] : variant.extraRecords)
    extra.emplace_back(name, NemoBlob::of(bytes));
  std::string weights =
      testsupport::torchCheckpoint(stateDict, "model_weights", pickle, std::move(extra)).bytes();
  if (variant.editWeights) variant.editWeights(weights);
  auto pieces = testsupport::syntheticPieces(variant.modelSpec.vocabulary);
  if (variant.editPieces) variant.editPieces(pieces);
  testsupport::NemoParts parts;
  parts.config = testsupport::nemoConfigYaml(variant.modelSpec, variant.configEdits);
  parts.weights = NemoBlob::of(std::move(weights));
  parts.tokenizerModel = testsupport::sentencePieceModel(pieces);
  parts.tokenizerHash = "5b1c9e0d2f7a4c3b8e6d1a0f9c2b7e4d";
  std::string file = testsupport::nemoArchive(parts).bytes();
  if (variant.editFile) variant.editFile(file);
  return file;
}

void replaceFirst(std::string& bytes, const std::string& from, const std::string& to) {
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  bytes.replace(at, from.size(), to);
}

void putLittle32(std::string& bytes, size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The central directory entry of data.pkl: the first one.
size_t centralEntry(const std::string& zip) {
  return zip.find(std::string("PK\x01\x02", 4));
}

std::string gzipped(const std::string& bytes) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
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

void PrintTo(const RefusalCase& row, std::ostream* out) {
  *out << row.name;
}

std::vector<RefusalCase> refusalCases() {
  using Code = NemoImportErrorCode;
  const auto durations = std::string("[0, 1, 2, 4, 8]");
  return {
      {"foreign global",
       {.editPickle =
            [](std::string& p) {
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
      {"compressed zip entry",
       {.editWeights = [](std::string& zip) { zip[centralEntry(zip) + 10] = 8; }},
       Code::unsupportedModel,
       "compressed record \"model_weights/data.pkl\""},
      {"record past the tar member",
       {.editWeights =
            [](std::string& zip) {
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
              std::erase_if(d.tensors, [](const auto& t) {
                return t.name == "encoder.layers.1.norm_out.bias";
              });
            }},
       Code::unsupportedModel,
       "has no encoder.layers.1.norm_out.bias"},
      {"unknown key",
       {.editStateDict =
            [](TorchStateDict& d) {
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
                std::snprintf(piece, sizeof piece, "<0x%02X>", byte);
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
              for (auto& storage : d.storages) {
                if (d.tensors[1].storage == storage.key) {
                  storage.type = testsupport::TorchStorageType::int64;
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

class NemoRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(NemoRefusalTest, RefusesNamingWhat) {
  const RefusalCase& row = GetParam();
  const std::string bytes = build(row.variant);
  try {
    NemoCheckpoint::read(MemoryByteSource(bytes));
    FAIL() << "accepted";
  } catch (const NemoImportError& error) {
    EXPECT_EQ(error.code(), row.code) << error.description();
    EXPECT_NE(error.description().find(row.fragment), std::string::npos) << error.description();
    EXPECT_EQ(error.description().find('\n'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Mutations, NemoRefusalTest, testing::ValuesIn(refusalCases()),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// OmegaConf may leave interpolations in, written against NeMo's whole training configuration.
TEST(NemoRefusalBaselineTest, InterpolationsAreFollowed) {
  Variant variant;
  variant.configEdits = {{"decoding.durations", "${model.model_defaults.tdt_durations}"},
                         {"decoder.prednet.pred_hidden", "${model_defaults.pred_hidden}"}};
  EXPECT_NO_THROW(NemoCheckpoint::read(MemoryByteSource(build(variant))));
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
  const std::string bytes = build({});
  const NemoCheckpoint checkpoint = NemoCheckpoint::read(MemoryByteSource(bytes));
  EXPECT_EQ(checkpoint.vocabulary().size(), 12u);
  EXPECT_EQ(checkpoint.vocabulary()[0], "");
  EXPECT_EQ(checkpoint.vocabulary()[3], "\u2581w3");
  EXPECT_EQ(checkpoint.config().encoder.layers, 2);
}

// Names from the file reach the description escaped and cut: one readable line.
TEST(NemoRefusalBaselineTest, HostileNamesStayOnOneShortLine) {
  Variant variant;
  variant.editStateDict = [](TorchStateDict& d) {
    d.addFloats("evil\nname\x1b[2J" + std::string(500, 'x'), {1}, {0.0f});
  };
  try {
    NemoCheckpoint::read(MemoryByteSource(build(variant)));
    FAIL() << "accepted";
  } catch (const NemoImportError& error) {
    EXPECT_EQ(error.description().find('\n'), std::string::npos);
    EXPECT_EQ(error.description().find('\x1b'), std::string::npos);
    EXPECT_LT(error.description().size(), 300u);
    EXPECT_NE(error.description().find("evil\\nname"), std::string::npos) << error.description();
  }
}

}  // namespace
}  // namespace velnor::nemo
