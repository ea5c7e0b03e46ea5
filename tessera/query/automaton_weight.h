// AutomatonWeight: the documents holding a term of one field that an automaton
// accepts, every one scoring the same constant (the boost). Each segment's
// scorer walks the field's term dictionary along the automaton (skipping every
// key below a state that cannot match) and pours the accepted terms' documents
// into a bit set (term_set_docs.h).
//
// The weight and its automaton are immutable and shared by every scorer made
// from them, on any thread.
#pragma once

#include <memory>

#include "tessera/fst/automaton.h"
#include "tessera/query/weight.h"
#include "tessera/schema/field.h"

namespace tessera::query {

class AutomatonWeight final : public Weight {
 public:
  AutomatonWeight(schema::Field field, std::shared_ptr<const fst::Automaton> automaton)
      : field_(field), automaton_(std::move(automaton)) {}

  // A ConstScorer of `boost` over the accepted terms' documents.
  Result<BoxedScorer> scorer(const reader::SegmentReader& reader, Score boost) const override;
  // "AutomatonScorer" with value 1.0; InvalidArgument "Document does not exist"
  // for a document that does not match.
  Result<Explanation> explain(const reader::SegmentReader& reader, DocId doc) const override;

 private:
  schema::Field field_;
  std::shared_ptr<const fst::Automaton> automaton_;
};

}  // namespace tessera::query
