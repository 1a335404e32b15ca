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
  TemplateRegistry() = default;

  // Adds a template; a second template with the same id is refused
  // (TemplateDefinitionError). The registry must be finalized again.
  void addTemplate(const TemplatePtr& tpl);
  // Resolves dictionary keys to slots and checks what can only be checked
  // across templates. Called by the parser; decoders call it when needed.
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
