#include "tessera/indexer/segment_writer.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "tessera/common/endian.h"
#include "tessera/common/vint.h"
#include "tessera/core/check.h"
#include "tessera/core/debug_fmt.h"
#include "tessera/fieldnorm/reader.h"
#include "tessera/indexer/sort_mapping.h"
#include "tessera/log/log.h"
#include "tessera/postings/json_postings_writer.h"
#include "tessera/postings/postings_serializer.h"
#include "tessera/store/store_reader.h"
#include "tessera/tokenizer/empty_tokenizer.h"
#include "tessera/tokenizer/pre_tokenized_stream.h"

namespace tessera::indexer {

namespace {

constexpr std::string_view kSegmentWriterTarget = "tessera::indexer::segment_writer";
// The sizing rule counts 16 bytes a slot: the slot and its share of the doubled table.
constexpr std::size_t kSlotBytes = 16;

tokenizer::Analyzer empty_analyzer() { return tokenizer::Analyzer(std::make_unique<tokenizer::EmptyTokenizer>()); }

// The analyzer of a text or JSON field with indexing options, by its tokenizer
// name; every other field, and an unregistered name, gets the empty analyzer.
tokenizer::Analyzer analyzer_for(const schema::FieldEntry& entry, const tokenizer::TokenizerManager& tokenizers) {
  if (entry.type() == schema::Type::Text || entry.type() == schema::Type::JsonObject) {
    if (const auto* indexing = entry.text_indexing()) {
      if (auto analyzer = tokenizers.get(indexing->tokenizer)) return std::move(*analyzer);
    }
  }
  return empty_analyzer();
}

// The value kind an indexed field of a typed kind takes; none for text, whose
// other values are ignored.
std::optional<schema::ValueKind> accepted_kind(schema::Type type) {
  switch (type) {
    case schema::Type::Text: return std::nullopt;
    case schema::Type::U64: return schema::ValueKind::U64;
    case schema::Type::I64: return schema::ValueKind::I64;
    case schema::Type::F64: return schema::ValueKind::F64;
    case schema::Type::Date: return schema::ValueKind::Date;
    case schema::Type::Facet: return schema::ValueKind::Facet;
    case schema::Type::Bytes: return schema::ValueKind::Bytes;
    case schema::Type::JsonObject: return schema::ValueKind::JsonObject;
  }
  return std::nullopt;
}

TesseraError wrong_kind(const schema::FieldEntry& entry) {
  return TesseraError::schema_error("Expected a " + std::string(schema::term_type_name(schema::term_type_of(entry.type()))) +
                                    " for field " + core::debug_quoted(entry.name));
}

// The tokens of a facet's encoded path: the root (empty), the prefix before
// each separator after the first byte, then the whole path (the root alone
// for the root facet).
template <typename Visit>
Result<void> for_each_facet_token(std::string_view encoded, Visit&& visit) {
  TESSERA_TRY_VOID(visit(std::string_view()));
  if (encoded.empty()) return {};
  for (std::size_t i = 1; i < encoded.size(); ++i) {
    if (encoded[i] == schema::FACET_SEP_BYTE) TESSERA_TRY_VOID(visit(encoded.substr(0, i)));
  }
  return visit(encoded);
}

// The field of a whole term's bytes (its first four, big-endian).
schema::Field term_field(std::span<const std::uint8_t> term) {
  TESSERA_CHECK(term.size() >= 4, "a term without its field header");
  return schema::Field(common::load_u32_be(term.data()));
}

}  // namespace

Result<std::size_t> compute_initial_table_size(std::size_t budget) {
  const std::size_t third = budget / 3;
  for (int k = 19; k >= 10; --k) {
    const std::size_t slots = std::size_t{1} << k;
    if (kSlotBytes * slots < third) return slots;
  }
  return std::unexpected(TesseraError::invalid_argument(
      fmt::format("per thread memory budget (={}) is too small. Raise the memory budget or lower the number of threads.",
                  budget)));
}

// What add_document needs to know of one field, read from its entry once per
// writer rather than once per value.
struct FieldPlan {
  const schema::FieldEntry* entry = nullptr;
  schema::Type type = schema::Type::Text;
  bool indexed = false;
  bool stored = false;
  // The only value kind an indexed field takes; none for text (and for fields
  // that are not indexed), whose other values are ignored.
  std::optional<schema::ValueKind> accepted;
  schema::TermType term_type = schema::TermType::Str;
  // Whether the field's analyzer makes any token of an empty text: when it makes
  // none, an empty text value is skipped without running the token pass.
  bool empty_text_has_tokens = false;
};

// Held in the order the writer builds them.
struct SegmentWriter::State {
  State(std::size_t table_size, index::Segment seg, SegmentSerializer ser, schema::Schema sch)
      : ctx(table_size),
        segment(std::move(seg)),
        serializer(std::move(ser)),
        fast_fields(fastfield::FastFieldsWriter::from_schema(sch)),
        fieldnorms(sch),
        schema(std::move(sch)) {}

  postings::IndexingContext ctx;
  std::vector<std::unique_ptr<postings::PostingsWriter>> postings_writers;  // by field number
  index::Segment segment;
  SegmentSerializer serializer;
  fastfield::FastFieldsWriter fast_fields;
  fieldnorm::FieldNormsWriter fieldnorms;
  std::vector<std::uint64_t> doc_opstamps;
  std::vector<tokenizer::Analyzer> analyzers;  // by field number
  std::vector<FieldPlan> plans;                // by field number
  schema::Term term_buffer;
  schema::Schema schema;

  // The plan of a field of the document; a field outside the schema stops the
  // program as Schema::entry_of does.
  const FieldPlan& plan_of(schema::Field field) const {
    if (field.field_id() >= plans.size()) (void)schema.entry_of(field);
    return plans[field.field_id()];
  }

  // Reused per document: the value order grouped by field.
  std::vector<std::size_t> by_field;
  std::vector<const schema::Value*> group;
  std::vector<std::uint8_t> stored_record;
  // The whole terms of the document's indexed bytes values, in the order
  // add_document records them, laid end to end, with their hashes: made before
  // the other fields are indexed, so that their buckets are prefetched then.
  struct EarlyTerm {
    std::size_t begin = 0;
    std::size_t len = 0;
    std::uint32_t hash = 0;
  };
  std::vector<std::uint8_t> early_keys;
  std::vector<EarlyTerm> early_terms;
};

SegmentWriter::SegmentWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
SegmentWriter::SegmentWriter(SegmentWriter&&) noexcept = default;
SegmentWriter& SegmentWriter::operator=(SegmentWriter&&) noexcept = default;
SegmentWriter::~SegmentWriter() = default;

Result<SegmentWriter> SegmentWriter::for_segment(std::size_t memory_budget, index::Segment segment,
                                                 schema::Schema schema) {
  const tokenizer::TokenizerManager tokenizers = segment.index().tokenizers();
  const std::size_t table_size = TESSERA_TRY(compute_initial_table_size(memory_budget));
  SegmentSerializer serializer = TESSERA_TRY(SegmentSerializer::open(segment, false));

  auto state = std::make_unique<State>(table_size, std::move(segment), std::move(serializer), std::move(schema));
  for (const schema::FieldEntry& entry : state->schema.field_entries()) {
    state->postings_writers.push_back(postings::postings_writer_from_field_entry(entry));
    tokenizer::Analyzer& analyzer = state->analyzers.emplace_back(analyzer_for(entry, tokenizers));
    FieldPlan& plan = state->plans.emplace_back();
    plan.entry = &entry;
    plan.type = entry.type();
    plan.indexed = entry.is_indexed();
    plan.stored = entry.is_stored();
    if (plan.indexed) plan.accepted = accepted_kind(plan.type);
    plan.term_type = schema::term_type_of(plan.type);
    // Analysers are pure functions of the text, so one look at an empty text
    // tells for every empty value.
    plan.empty_text_has_tokens = plan.type == schema::Type::Text && analyzer.token_stream("")->advance();
  }
  state->doc_opstamps.reserve(1000);
  state->term_buffer = schema::Term::with_header(schema::Field(0), schema::TermType::Str, 100);
  return SegmentWriter(std::move(state));
}

Result<void> SegmentWriter::add_document(const AddOperation& operation) {
  State& s = *state_;
  const schema::Document& doc = operation.document;
  const auto& values = doc.field_values();
  const std::uint32_t doc_id = max_doc_;

  // Refuse a wrong value kind before anything of the document is recorded.
  for (const auto& fv : values) {
    const FieldPlan& plan = s.plan_of(fv.field);
    if (plan.accepted && fv.value.kind() != *plan.accepted) return std::unexpected(wrong_kind(*plan.entry));
  }

  // Values grouped by field number, in document order within a field (most
  // documents come with their fields in order already).
  const auto by_id = [&](std::size_t a, std::size_t b) { return values[a].field.field_id() < values[b].field.field_id(); };
  s.by_field.resize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) s.by_field[i] = i;
  if (!std::is_sorted(s.by_field.begin(), s.by_field.end(), by_id))
    std::stable_sort(s.by_field.begin(), s.by_field.end(), by_id);

  // A bytes value (a path) is mostly a term of its own, whose bucket nothing
  // has brought into cache: its term and hash are made now and the bucket
  // fetched while the fields before it are indexed.
  s.early_keys.clear();
  s.early_terms.clear();
  for (const std::size_t i : s.by_field) {
    const FieldPlan& plan = s.plan_of(values[i].field);
    if (!plan.indexed || plan.type != schema::Type::Bytes) continue;
    const std::vector<std::uint8_t>& bytes = *values[i].value.as_bytes();
    const std::size_t begin = s.early_keys.size();
    s.early_keys.resize(begin + schema::TERM_HEADER_LEN);
    common::store_u32_be(s.early_keys.data() + begin, values[i].field.value);
    s.early_keys[begin + 4] = static_cast<std::uint8_t>(plan.term_type);
    s.early_keys.insert(s.early_keys.end(), bytes.begin(), bytes.end());
    const std::span<const std::uint8_t> key(s.early_keys.data() + begin, s.early_keys.size() - begin);
    const std::uint32_t hash = postings::murmurhash2(key);
    s.ctx.term_index.prefetch_bucket(hash);
    s.early_terms.push_back({begin, key.size(), hash});
  }

  TESSERA_TRY_VOID(s.fast_fields.add_document(doc));
  s.doc_opstamps.push_back(operation.opstamp);

  std::size_t early_next = 0;
  for (std::size_t i = 0; i < s.by_field.size();) {
    const schema::Field field = values[s.by_field[i]].field;
    const FieldPlan& plan = s.plan_of(field);
    if (plan.indexed && plan.type == schema::Type::Bytes) {
      // Their terms were made above, in this order.
      postings::PostingsWriter& writer = *s.postings_writers[field.field_id()];
      for (; i < s.by_field.size() && values[s.by_field[i]].field == field; ++i) {
        const State::EarlyTerm& early = s.early_terms[early_next++];
        const std::span<const std::uint8_t> key(s.early_keys.data() + early.begin, early.len);
        TESSERA_TRY_VOID(writer.record_hashed_term(doc_id, 0, key, early.hash, s.ctx));
      }
      continue;
    }
    // A text field whose values are all empty (the content of most name
    // documents) has nothing to index when its analyser makes no token of an
    // empty text, and its length of 0 needs no field norm record.
    bool has_input = plan.type != schema::Type::Text || plan.empty_text_has_tokens;
    s.group.clear();
    for (; i < s.by_field.size() && values[s.by_field[i]].field == field; ++i) {
      const schema::Value& value = values[s.by_field[i]].value;
      s.group.push_back(&value);
      if (!has_input) {
        const std::string* text = value.as_str();
        has_input = text == nullptr || !text->empty();
      }
    }
    if (has_input) TESSERA_TRY_VOID(index_field(doc_id, field, s.group));
  }

  // The stored form keeps the document's own order: the record Document::serialize
  // gives for the document of the stored values alone (pre-tokenized text as its
  // text), written from the values where they are. When every stored value is
  // text or bytes (most documents), the record's length is known beforehand and
  // it is written straight into the store's open block; otherwise it is written
  // here first and then appended.
  std::size_t stored = 0;
  std::optional<std::size_t> record_len = 0;
  for (const auto& fv : values) {
    if (!s.plan_of(fv.field).stored) continue;
    ++stored;
    const auto* pre = fv.value.as_pre_tok_str();
    const std::optional<std::size_t> len = pre ? schema::length_prefixed_len(pre->text.size()) : fv.serialized_len();
    record_len = record_len && len ? std::optional(*record_len + *len) : std::nullopt;
  }
  const auto write_record = [&](std::vector<std::uint8_t>& out) -> IoResult<void> {
    common::vint_append(stored, out);
    for (const auto& fv : values) {
      if (!s.plan_of(fv.field).stored) continue;
      if (const auto* pre = fv.value.as_pre_tok_str()) {
        const schema::FieldValue as_text{fv.field, schema::Value::str(pre->text)};
        TESSERA_TRY_VOID(as_text.serialize(out));
      } else {
        TESSERA_TRY_VOID(fv.serialize(out));
      }
    }
    return {};
  };
  store::StoreWriter& store_writer = s.serializer.store_writer();
  if (record_len) {
    TESSERA_TRY_VOID(store_writer.store_in_place(common::vint_len(stored) + *record_len, write_record));
  } else {
    std::vector<std::uint8_t>& record = s.stored_record;
    record.clear();
    TESSERA_TRY_VOID(write_record(record));
    TESSERA_TRY_VOID(store_writer.store_bytes(record));
  }
  ++max_doc_;
  return {};
}

Result<void> SegmentWriter::index_field(std::uint32_t doc, schema::Field field,
                                        std::span<const schema::Value* const> values) {
  State& s = *state_;
  const FieldPlan& plan = s.plan_of(field);
  if (!plan.indexed) return {};
  const schema::FieldEntry& entry = *plan.entry;
  postings::PostingsWriter& writer = *s.postings_writers[field.field_id()];
  schema::Term& term = s.term_buffer;
  term.set_field_and_type(field, plan.term_type);
  auto record = [&]() -> Result<void> {
    TESSERA_TRY_VOID(writer.record_term(doc, 0, term.as_slice(), s.ctx));
    return {};
  };

  switch (plan.type) {
    case schema::Type::Text: {
      postings::IndexingPosition position;
      for (const schema::Value* value : values) {
        if (const std::string* text = value->as_str()) {
          if (text->empty() && !plan.empty_text_has_tokens) continue;
          tokenizer::TokenStream& stream = s.analyzers[field.field_id()].reuse_token_stream(*text);
          TESSERA_TRY_VOID(writer.index_token_stream(doc, stream, term, s.ctx, position));
        } else if (const auto* pre = value->as_pre_tok_str()) {
          tokenizer::PreTokenizedStream stream(*pre);
          TESSERA_TRY_VOID(writer.index_token_stream(doc, stream, term, s.ctx, position));
        }
      }
      // No token, no record: the column's gap before the next record, or its
      // fill at finalize, gives the document the id 0 of a length of 0.
      if (position.num_tokens != 0) s.fieldnorms.record(doc, field, position.num_tokens);
      return {};
    }
    case schema::Type::U64:
      for (const schema::Value* value : values) {
        term.set_u64(*value->as_u64());
        TESSERA_TRY_VOID(record());
      }
      return {};
    case schema::Type::I64:
      for (const schema::Value* value : values) {
        term.set_i64(*value->as_i64());
        TESSERA_TRY_VOID(record());
      }
      return {};
    case schema::Type::F64:
      for (const schema::Value* value : values) {
        term.set_f64(*value->as_f64());
        TESSERA_TRY_VOID(record());
      }
      return {};
    case schema::Type::Date:
      for (const schema::Value* value : values) {
        term.set_date(*value->as_date());
        TESSERA_TRY_VOID(record());
      }
      return {};
    case schema::Type::Bytes:
      return {};  // recorded by add_document, from the terms it makes first
    case schema::Type::Facet: {
      fastfield::MultiValuedFastFieldWriter* ordinals = s.fast_fields.get_multivalue_writer_mut(field);
      TESSERA_CHECK(ordinals != nullptr, "writer for facet missing");
      for (const schema::Value* value : values) {
        postings::TermInsertionId last = 0;
        TESSERA_TRY_VOID(for_each_facet_token(value->as_facet()->encoded_str(), [&](std::string_view token) -> Result<void> {
          term.set_text(token);
          last = TESSERA_TRY(writer.record_term(doc, 0, term.as_slice(), s.ctx));
          return {};
        }));
        ordinals->add_val(last);
      }
      return {};
    }
    case schema::Type::JsonObject:
      return postings::index_json_values(doc, values, entry, s.analyzers[field.field_id()], term, writer, s.ctx);
  }
  return {};
}

std::size_t SegmentWriter::mem_usage() const {
  const State& s = *state_;
  // finalize sorts the terms beside the tables: that is counted up front, so
  // that a writer flushed at its budget stays within it to the end.
  const std::size_t sorting = s.ctx.term_index.len() * postings::SORTED_TERM_BYTES;
  return s.ctx.mem_usage() + sorting + s.fieldnorms.mem_usage(max_doc_) + s.fast_fields.mem_usage() +
         s.serializer.store_writer().mem_usage();
}

Result<std::vector<std::uint64_t>> SegmentWriter::finalize() && {
  State& s = *state_;
  s.fieldnorms.fill_up_to_max_doc(max_doc_);

  std::optional<postings::DocIdMapping> mapping;
  if (const auto& sort_by = s.segment.settings().sort_by_field) {
    mapping = TESSERA_TRY(doc_id_mapping_from_sort_field(*sort_by, s.fast_fields, s.schema));
  }
  const postings::DocIdMapping* remap = mapping ? &*mapping : nullptr;
  std::optional<std::span<const std::uint32_t>> order;
  if (mapping) order = mapping->new_doc_id_to_old();

  LOG_DEBUG(kSegmentWriterTarget, "remap-and-write");
  if (auto fieldnorms_serializer = s.serializer.extract_fieldnorms_serializer()) {
    TESSERA_TRY_VOID(s.fieldnorms.serialize(std::move(*fieldnorms_serializer), order));
  }
  const auto fieldnorm_file = TESSERA_TRY(s.segment.open_read(SegmentComponent::FieldNorms));
  const auto fieldnorm_readers = TESSERA_TRY(fieldnorm::FieldNormReaders::open(fieldnorm_file));

  // Postings, field by field: the sorted terms cut into runs of one field.
  fastfield::TermOrdinalMappings term_ordinals;
  const postings::SortedTerms terms = postings::sorted_term_entries(s.ctx.term_index);
  for (std::size_t begin = 0; begin < terms.size();) {
    const schema::Field field = term_field(terms[begin].key);
    std::size_t end = begin;
    while (end < terms.size() && term_field(terms[end].key) == field) ++end;
    const std::span<const postings::TermHashMapEntry> run(terms.data() + begin, end - begin);
    if (s.schema.entry_of(field).type() == schema::Type::Facet) {
      fastfield::TermOrdinalMap& ordinals = term_ordinals[field];
      for (std::size_t rank = 0; rank < run.size(); ++rank) ordinals.emplace(run[rank].id, rank);
    }
    const postings::PostingsWriter& writer = *s.postings_writers[field.field_id()];
    auto fieldnorm_reader = TESSERA_TRY(fieldnorm_readers.get_field(field));
    auto field_serializer = TESSERA_TRY(from_io(s.serializer.postings_serializer().open_field_postings_serializer(
        field, writer.total_num_tokens(), std::move(fieldnorm_reader))));
    TESSERA_TRY_VOID(writer.serialize_field_postings(run, remap, s.ctx, field_serializer));
    TESSERA_TRY_VOID(std::move(field_serializer).close());
    begin = end;
  }

  LOG_DEBUG(kSegmentWriterTarget, "fastfield-serialize");
  TESSERA_TRY_VOID(s.fast_fields.serialize(s.serializer.fast_field_serializer(), &term_ordinals, order));

  LOG_DEBUG(kSegmentWriterTarget, "resort-docstore");
  if (mapping) {
    auto final_store = TESSERA_TRY(s.segment.open_write(SegmentComponent::Store));
    store::StoreWriter temp = s.serializer.replace_store_writer(
        store::StoreWriter(std::move(final_store), s.segment.settings().docstore_compression));
    TESSERA_TRY_VOID(std::move(temp).close());
    const auto temp_file = TESSERA_TRY(s.segment.open_read(SegmentComponent::TempStore));
    const auto temp_reader = TESSERA_TRY(store::StoreReader::open(temp_file));
    for (std::uint32_t old_doc : mapping->new_doc_id_to_old()) {
      const auto bytes = TESSERA_TRY(temp_reader.get_document_bytes(old_doc));
      TESSERA_TRY_VOID(s.serializer.store_writer().store_bytes(bytes.as_span()));
    }
  }

  LOG_DEBUG(kSegmentWriterTarget, "serializer-close");
  TESSERA_TRY_VOID(std::move(s.serializer).close());

  if (!mapping) return std::move(s.doc_opstamps);
  std::vector<std::uint64_t> opstamps;
  opstamps.reserve(max_doc_);
  for (std::uint32_t old_doc : mapping->new_doc_id_to_old()) opstamps.push_back(s.doc_opstamps[old_doc]);
  return opstamps;
}

}  // namespace tessera::indexer
