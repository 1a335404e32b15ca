#pragma once
// The parsed templates, found by id (decoding) or by name and template
// namespace. Shared by every decoder built on it through TemplateRegistryPtr.
//
//   std::ifstream file("templates.xml", std::ios::binary);
//   QuickFAST::Codecs::XMLTemplateParser parser;
//   QuickFAST::Codecs::TemplateRegistryPtr registry = parser.parse(file);
//   QuickFAST::Codecs::TemplatePtr reset;
//   if (registry->findNamedTemplate("Reset", "", reset)) reset->setReset(true);

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fast/codecs/template.h"

namespace QuickFAST {
namespace Codecs {

class TemplateRegistry {
 public:
  // How many levels groups, sequences and template references may nest: in a
  // template as its file writes it (static references counted, though they
  // add no level once resolved), and in a decoded message with the messages
  // its dynamic references nest. Every walk of templates and messages
  // recurses once per level, so this bounds the stack they take; real
  // templates nest a few levels.
  static constexpr unsigned kMaxNesting = 32;
  // The instructions one template may hold with its static references
  // resolved: one small file could otherwise ask for an enormous template.
  static constexpr std::size_t kMaxInstructions = 100000;
  // The same for all templates of the registry together: many templates
  // could otherwise each refer to one near the bound.
  static constexpr std::size_t kMaxRegistryInstructions = 250000;

  TemplateRegistry() = default;

  // Adds a template; a second template with the same id is refused
  // (TemplateDefinitionError). The registry must be finalized again.
  void addTemplate(const TemplatePtr& tpl);
  // Resolves static references and dictionary keys to slots and checks what
  // can only be checked across templates: a template nested deeper than
  // kMaxNesting or holding more than kMaxInstructions, or templates holding
  // more than kMaxRegistryInstructions together, are refused
  // (TemplateDefinitionError naming the template). Called by the parser;
  // decoders call it when needed.
  void finalize();
  bool isFinalized() const noexcept { return finalized_; }

  bool getTemplate(template_id_t id, TemplateCPtr& result) const;
  bool findNamedTemplate(const std::string& name, const std::string& templateNs,
                         TemplatePtr& result) const;
  // By id, for the decoder: null when unknown.
  const Template* findTemplate(template_id_t id) const noexcept;

  std::size_t size() const noexcept { return templates_.size(); }
  const std::vector<TemplatePtr>& templates() const noexcept { return templates_; }
  // Number of dictionary slots over all dictionaries and keys.
  std::size_t dictionarySize() const noexcept { return dictionarySize_; }
  // The largest number of presence-map bits any segment needs.
  std::size_t maxPresenceBits() const noexcept { return maxPresenceBits_; }

 private:
  std::vector<TemplatePtr> templates_;
  std::unordered_map<template_id_t, TemplatePtr> byId_;
  std::size_t dictionarySize_ = 0;
  std::size_t maxPresenceBits_ = 0;
  bool finalized_ = false;
};

using TemplateRegistryPtr = std::shared_ptr<TemplateRegistry>;
using TemplateRegistryCPtr = std::shared_ptr<const TemplateRegistry>;

}  // namespace Codecs
}  // namespace QuickFAST
