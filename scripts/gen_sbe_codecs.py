#!/usr/bin/env python3
"""Generates the VELTA codec classes from the schema table.

    gen_sbe_codecs.py <schema.txt> <output dir>          writes the files
    gen_sbe_codecs.py --list <schema.txt> <output dir>   prints their paths

One header per composite, enumeration, set and message, and one source file
per message holding its JSON printer, under
<output dir>/sbe_messages/<namespace>/. The classes are thin: every bounds
check, byte-order fix and group walk is in flyweight.h; what is generated here
is the table of offsets, one accessor family per field, and the printers that
walk the same table. Files are rewritten only when their text changes, so a
schema edit rebuilds only what it touches.
"""

import os
import re
import sys

PRIMITIVES = {
    # name: (C++ type, size)
    'int8': ('std::int8_t', 1), 'uint8': ('std::uint8_t', 1),
    'int16': ('std::int16_t', 2), 'uint16': ('std::uint16_t', 2),
    'int32': ('std::int32_t', 4), 'uint32': ('std::uint32_t', 4),
    'int64': ('std::int64_t', 8), 'uint64': ('std::uint64_t', 8),
    'double': ('double', 8), 'char': ('char', 1),
}

HEADER_NOTE = ('// Generated from velta_schema.txt by scripts/gen_sbe_codecs.py.\n'
               '// Edit the schema, not this file.\n')


class SchemaError(Exception):
    pass


def snake(name):
    s = re.sub(r'([A-Z]+)([A-Z][a-z])', r'\1_\2', name)
    s = re.sub(r'([a-z0-9])([A-Z])', r'\1_\2', s)
    return s.lower()


def lower_first(name):
    return name[0].lower() + name[1:]


def c_string(text):
    """A C++ string literal holding `text`."""
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


class Schema:
    def __init__(self):
        self.namespace = None
        self.id = None
        self.version = None
        self.composites = {}
        self.enums = {}
        self.sets = {}
        self.messages = []
        self.order = []  # (kind, object) in file order


def parse(path):
    schema = Schema()
    top = None
    group = None
    with open(path, encoding='utf-8') as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip('\n')
            if not line.strip() or line.lstrip().startswith('#'):
                continue
            indent = len(line) - len(line.lstrip(' '))
            words = line.split()
            where = f'{path}:{lineno}'
            if indent == 0:
                group = None
                kind = words[0]
                if kind == 'schema':
                    schema.namespace, schema.id, schema.version = words[1], int(words[2]), int(words[3])
                    continue
                if kind == 'composite':
                    top = {'kind': 'composite', 'name': words[1], 'length': int(words[2]),
                           'exponent': None, 'fields': []}
                    for w in words[3:]:
                        if w.startswith('exponent='):
                            top['exponent'] = int(w.split('=', 1)[1])
                    schema.composites[top['name']] = top
                elif kind == 'enum':
                    top = {'kind': 'enum', 'name': words[1], 'wire': words[2],
                           'null': parse_value(words[3]), 'values': []}
                    schema.enums[top['name']] = top
                elif kind == 'set':
                    top = {'kind': 'set', 'name': words[1], 'choices': []}
                    schema.sets[top['name']] = top
                elif kind == 'message':
                    top = {'kind': 'message', 'name': words[1], 'id': int(words[2]),
                           'block': int(words[3]), 'fields': [], 'groups': [], 'data': []}
                    schema.messages.append(top)
                else:
                    raise SchemaError(f'{where}: unknown directive {kind}')
                schema.order.append(top)
                continue
            if top is None:
                raise SchemaError(f'{where}: member outside a declaration')
            if indent == 2:
                group = None
                if top['kind'] == 'enum':
                    top['values'].append((words[0], parse_value(words[1])))
                elif top['kind'] == 'set':
                    top['choices'].append((words[0], int(words[1])))
                elif top['kind'] == 'composite':
                    top['fields'].append(field(words, where))
                elif words[0] == 'group':
                    group = {'name': words[1], 'dim': words[2], 'block': int(words[3]),
                             'fields': [], 'groups': [], 'data': []}
                    top['groups'].append(group)
                elif words[0] == 'data':
                    top['data'].append(words[1])
                else:
                    if top['groups'] or top['data']:
                        raise SchemaError(f'{where}: fixed field after a group or data')
                    top['fields'].append(field(words, where))
            elif indent == 4 and group is not None:
                if words[0] == 'data':
                    group['data'].append(words[1])
                else:
                    group['fields'].append(field(words, where))
            else:
                raise SchemaError(f'{where}: bad indentation')
    resolve(schema)
    return schema


def parse_value(text):
    if len(text) == 3 and text[0] == "'" and text[2] == "'":
        return ord(text[1])
    return int(text)


def field(words, where):
    name = words[0]
    if words[1] == 'const':
        return {'name': name, 'const': True, 'type': words[2], 'value': words[3]}
    try:
        offset = int(words[1])
    except ValueError:
        raise SchemaError(f'{where}: bad offset {words[1]}')
    return {'name': name, 'const': False, 'offset': offset, 'type': words[2]}


def resolve(schema):
    """Gives every field its kind and checks that the layout holds together."""
    def kind_of(f):
        t = f['type']
        if f['const']:
            return 'const'
        if t in PRIMITIVES:
            return 'double' if t == 'double' else 'int'
        m = re.fullmatch(r'char\[(\d+)\]', t)
        if m:
            f['width'] = int(m.group(1))
            return 'chars'
        if t in schema.composites:
            return 'composite'
        if t in schema.enums:
            return 'enum'
        if t in schema.sets:
            return 'set'
        raise SchemaError(f'unknown type {t} of field {f["name"]}')

    def size_of(f):
        if f['kind'] in ('int', 'double'):
            return PRIMITIVES[f['type']][1]
        if f['kind'] == 'chars':
            return f['width']
        if f['kind'] == 'composite':
            return schema.composites[f['type']]['length']
        if f['kind'] == 'enum':
            return 1
        if f['kind'] == 'set':
            return 8
        return 0

    def check_block(owner, fields, block):
        for f in fields:
            f['kind'] = kind_of(f)
            f['size'] = size_of(f)
            if not f['const'] and f['offset'] + f['size'] > block:
                raise SchemaError(f'{owner}.{f["name"]} ends beyond the block of {block} bytes')

    for c in schema.composites.values():
        check_block(c['name'], c['fields'], c['length'])
    for m in schema.messages:
        check_block(m['name'], m['fields'], m['block'])
        for g in m['groups']:
            if g['dim'] not in schema.composites:
                raise SchemaError(f'unknown dimension type {g["dim"]}')
            check_block(f'{m["name"]}.{g["name"]}', g['fields'], g['block'])


# ---------------------------------------------------------------------------
# Field accessors, shared by message blocks and group entries.

def int_limits(t):
    ct = PRIMITIVES[t][0]
    lim = f'std::numeric_limits<{ct}>'
    if t == 'double':
        return f'{lim}::quiet_NaN()', f'{lim}::lowest()', f'{lim}::max()'
    if t == 'char':
        return '0', '0x20', '0x7e'
    if t.startswith('u'):
        return f'{lim}::max()', '0', f'static_cast<{ct}>({lim}::max() - 1)'
    return f'{lim}::min()', f'static_cast<{ct}>({lim}::min() + 1)', f'{lim}::max()'


def field_accessors(schema, f, self_type):
    """The accessor family of one field of a message block or group entry."""
    acc = lower_first(f['name'])
    name = f['name']
    out = []
    kind = f['kind']
    presence = '"constant"' if kind == 'const' else '"required"'
    out.append(f'  static constexpr int {acc}Id() noexcept {{ return -1; }}')
    out.append(f'  static constexpr std::uint64_t {acc}SinceVersion() noexcept {{ return 0; }}')
    out.append(f'  bool {acc}InActingVersion() const noexcept {{ return true; }}')
    out.append(f'  static constexpr const char* {acc}MetaAttribute(MetaAttribute attribute) noexcept {{')
    out.append(f'    return detail::metaAttribute(attribute, {presence});')
    out.append('  }')
    if kind == 'const':
        out.append(f'  static constexpr std::size_t {acc}EncodingLength() noexcept {{ return 0; }}')
        m = re.fullmatch(r'char\[(\d+)\]', f['type'])
        if m:
            out.append(f'  static constexpr std::uint64_t {acc}Length() noexcept {{ return {m.group(1)}; }}')
            out.append(f'  static constexpr std::string_view {acc}() noexcept {{ return {c_string(f["value"])}; }}')
        else:
            ct = PRIMITIVES[f['type']][0]
            out.append(f'  static constexpr {ct} {acc}() noexcept {{ return {f["value"]}; }}')
        return out
    off = f['offset']
    out.append(f'  static constexpr std::size_t {acc}EncodingOffset() noexcept {{ return {off}; }}')
    out.append(f'  static constexpr std::size_t {acc}EncodingLength() noexcept {{ return {f["size"]}; }}')
    if kind in ('int', 'double'):
        ct = PRIMITIVES[f['type']][0]
        null, lo, hi = int_limits(f['type'])
        out.append(f'  static constexpr {ct} {acc}NullValue() noexcept {{ return {null}; }}')
        out.append(f'  static constexpr {ct} {acc}MinValue() noexcept {{ return {lo}; }}')
        out.append(f'  static constexpr {ct} {acc}MaxValue() noexcept {{ return {hi}; }}')
        out.append(f'  {ct} {acc}() const {{ return get<{ct}>({off}); }}')
        out.append(f'  {self_type}& {acc}({ct} value) {{ put<{ct}>({off}, value); return *this; }}')
    elif kind == 'chars':
        w = f['width']
        out.append(f'  static constexpr std::uint64_t {acc}Length() noexcept {{ return {w}; }}')
        out.append(f'  static constexpr char {acc}NullValue() noexcept {{ return 0; }}')
        out.append(f'  const char* {acc}() const {{')
        out.append(f'    return reinterpret_cast<const char*>(reader().at(m_offset + {off}, {w}, kBufferTooShort));')
        out.append('  }')
        out.append(f'  char {acc}(std::uint64_t index) const {{')
        out.append(f'    if (index >= {w}) throw std::runtime_error("index out of range for {acc} [E104]");')
        out.append(f'    return get<char>({off} + index);')
        out.append('  }')
        out.append(f'  std::string_view get{name}AsStringView() const {{ return charArray({off}, {w}); }}')
        out.append(f'  std::string get{name}AsString() const {{ return std::string(charArray({off}, {w})); }}')
        out.append(f'  std::string get{name}AsJsonEscapedString() const {{ return utils::jsonEscape(charArray({off}, {w})); }}')
        out.append(f'  {self_type}& put{name}(std::string_view value) {{ putCharArray({off}, {w}, value); return *this; }}')
    elif kind in ('composite', 'set'):
        t = f['type']
        out.append(f'  {t} {acc}() const {{ return {t}(m_buffer, m_offset + {off}, m_bufferLength, m_actingVersion); }}')
    elif kind == 'enum':
        e = schema.enums[f['type']]
        wt = PRIMITIVES[e['wire']][0]
        t = f['type']
        out.append(f'  {wt} {acc}Raw() const {{ return get<{wt}>({off}); }}')
        out.append(f'  {t}::Value {acc}() const {{ return {t}::get({acc}Raw()); }}')
        out.append(f'  {self_type}& {acc}({t}::Value value) {{ put<{wt}>({off}, static_cast<{wt}>(value)); return *this; }}')
    return out


def data_accessors(name):
    acc = lower_first(name)
    return [
        f'  static constexpr std::uint64_t {acc}HeaderLength() noexcept {{ return 2; }}',
        f'  static constexpr std::uint64_t {acc}SinceVersion() noexcept {{ return 0; }}',
        f'  std::uint16_t {acc}Length() const {{ return peekVarDataLength(); }}',
        f'  std::uint64_t skip{name}() {{ return takeVarData().size(); }}',
        f'  std::string_view get{name}AsStringView() {{ return takeVarData(); }}',
        f'  std::string get{name}AsString() {{ return std::string(takeVarData()); }}',
        f'  std::string get{name}AsJsonEscapedString() {{ return utils::jsonEscape(takeVarData()); }}',
    ]


# ---------------------------------------------------------------------------
# JSON printing: one snippet per field, in table order.
#
# A snippet is a list of (statement, room) pairs. `room` is the most characters
# the statement writes through TextBuffer's unchecked puts, or CHECKED for a
# statement that makes its own room (a group, variable-length data) and ends a
# run of puts. with_reserves() puts one reserve in front of each run, so a
# message makes room once for everything up to its first group.

CHECKED = None
MAX_INT = 20     # utils::kMaxIntChars
MAX_DOUBLE = 16  # utils::kMaxDoubleChars
SET_SLOT = 32    # width of a set choice's table slot, copied whole


def put_literal(text):
    return (f'out.put({c_string(text)});', len(text))


def enum_slot_width(schema, name):
    """The width of an enumeration's name slots: the quoted names and the
    zero that ends a literal, rounded up to 16."""
    e = schema.enums[name]
    longest = max(len(n) for n, _ in e['values'] + [('NULL_VALUE', 0)]) + 2
    return (longest + 1 + 15) // 16 * 16


def enum_room(schema, name):
    return enum_slot_width(schema, name)


def set_room(schema, name):
    s = schema.sets[name]
    return 2 + sum(len(cn) + 3 for cn, _ in s['choices']) + SET_SLOT


def print_field(schema, f, obj, first):
    """Statements appending one member; `first` drops the leading ", "."""
    if f['kind'] == 'const':
        return []
    sep = '' if first else ', '
    key = f'{sep}"{f["name"]}": '
    acc = lower_first(f['name'])
    kind = f['kind']
    if kind == 'int':
        value = f'{obj}.{acc}()'
        if f['size'] == 1:
            value = f'static_cast<int>({value})'
        return [put_literal(key), (f'out.putInt({value});', MAX_INT)]
    if kind == 'double':
        return [put_literal(key), (f'out.putDouble({obj}.{acc}());', MAX_DOUBLE)]
    if kind == 'chars':
        return [put_literal(key), (f'out.putQuoted({obj}.get{f["name"]}AsStringView());', 2 + 6 * f['width'])]
    if kind == 'composite':
        # A composite prints as an object of its fields (a decimal: its mantissa).
        comp = schema.composites[f['type']]
        if len(comp['fields']) == 1:
            cf = comp['fields'][0]['name']
            return [put_literal(key + '{"' + cf + '": '),
                    (f'out.putInt({obj}.{acc}().{cf}());', MAX_INT), put_literal('}')]
        inner = []
        for i, cf in enumerate(comp['fields']):
            inner.append(put_literal(('' if i == 0 else ', ') + '"' + cf['name'] + '": '))
            inner.append((f'out.putInt(value.{cf["name"]}());', MAX_INT))
        return [put_literal(key + '{'), ('{', 0), (f'  const auto value = {obj}.{acc}();', 0)] + \
               [('  ' + s, r) for s, r in inner] + [('}', 0), put_literal('}')]
    if kind == 'set':
        return [put_literal(key), (f'{obj}.{acc}().putJson(out);', set_room(schema, f['type']))]
    if kind == 'enum':
        return [put_literal(key),
                (f'out.putSlot({f["type"]}::quotedSlot({obj}.{acc}()));', enum_room(schema, f['type']))]
    raise SchemaError(kind)


def print_group(g, obj, first):
    sep = '' if first else ', '
    acc = lower_first(g['name'])
    return [put_literal(sep + '"' + g['name'] + '": ['),
            ('{', CHECKED),
            (f'  auto group = {obj}.{acc}();', CHECKED),
            ('  bool first = true;', CHECKED),
            ('  while (group.hasNext()) {', CHECKED),
            ('    group.next();', CHECKED),
            ('    if (!first) out.append(", ");', CHECKED),
            ('    first = false;', CHECKED),
            ('    group.appendJsonEntry(out);', CHECKED),
            ('  }', CHECKED),
            ('}', CHECKED),
            put_literal(']')]


def print_data(name, obj, first):
    sep = '' if first else ', '
    return [put_literal(sep + '"' + name + '": '),
            (f'out.appendQuoted({obj}.get{name}AsStringView());', CHECKED)]


# A put of one string literal, as the printers write them.
LITERAL = re.compile(r"""^(\s*)out\.put\(("(?:[^"\\]|\\.)*")\);$""")


def merge_literals(items):
    """Joins runs of put literals into one put each."""
    out = []
    for line, room in items:
        m = LITERAL.match(line)
        prev = LITERAL.match(out[-1][0]) if out else None
        if m and prev and prev.group(1) == m.group(1):
            joined = prev.group(2)[1:-1] + m.group(2)[1:-1]
            out[-1] = (f'{m.group(1)}out.put("{joined}");', out[-1][1] + room)
            continue
        out.append((line, room))
    return out


def with_reserves(items, indent):
    """The statements, each run of puts behind one reserve of its room."""
    lines = []
    i = 0
    while i < len(items):
        if items[i][1] is CHECKED:
            lines.append(indent + items[i][0])
            i += 1
            continue
        j = i
        room = 0
        while j < len(items) and items[j][1] is not CHECKED:
            room += items[j][1]
            j += 1
        lines.append(f'{indent}out.reserve({room});')
        lines += [indent + s for s, _ in items[i:j]]
        i = j
    return lines


def print_members(schema, owner, obj, first):
    """The members of a block in schema order: fields, groups, data."""
    items = []
    for f in owner['fields']:
        part = print_field(schema, f, obj, first)
        if part:
            first = False
        items += part
    for g in owner['groups']:
        items += print_group(g, obj, first)
        first = False
    for d in owner['data']:
        items += print_data(d, obj, first)
        first = False
    return items


# ---------------------------------------------------------------------------
# Files.

def includes_for(schema, owner):
    names = set()

    def walk(o):
        for f in o['fields']:
            if f.get('kind') in ('composite', 'enum', 'set'):
                names.add(f['type'])
        for g in o.get('groups', []):
            names.add(g['dim'])
            walk(g)
    walk(owner)
    return sorted(names)


def ns_path(schema):
    return f'sbe_messages/{schema.namespace}'


def composite_head(schema, name, length, constants=()):
    """The opening of a fixed-size type's class: schema constants (and any
    `constants` of its own), constructors, wrap and schema accessors."""
    L = [f'class {name} : public detail::Composite<{length}> {{', ' public:']
    L.append(f'  static constexpr std::uint16_t SBE_SCHEMA_ID = {schema.id};')
    L.append(f'  static constexpr std::uint16_t SBE_SCHEMA_VERSION = {schema.version};')
    L += constants
    L.append(f'  {name}() noexcept {{}}')
    L.append(f'  {name}(char* buffer, std::uint64_t offset, std::uint64_t bufferLength, std::uint64_t actingVersion)')
    L.append('      : Composite(buffer, offset, bufferLength, actingVersion) {}')
    L.append(f'  {name}& wrap(char* buffer, std::uint64_t offset, std::uint64_t actingVersion, std::uint64_t bufferLength) {{')
    L.append('    wrapComposite(buffer, offset, actingVersion, bufferLength);')
    L.append('    return *this;')
    L.append('  }')
    L.append('  static constexpr std::uint16_t sbeSchemaId() noexcept { return SBE_SCHEMA_ID; }')
    L.append('  static constexpr std::uint16_t sbeSchemaVersion() noexcept { return SBE_SCHEMA_VERSION; }')
    return L


def printable_class_tail(name):
    """The end of a class that prints as JSON, and its stream printer."""
    return ['};', '',
            f'inline std::ostream& operator<<(std::ostream& os, const {name}& value) {{ return detail::printJson(os, value); }}']


def gen_composite(schema, c):
    name = c['name']
    n = c['length']
    L = composite_head(schema, name, n)
    for f in c['fields']:
        acc = f['name']
        ct = PRIMITIVES[f['type']][0]
        null, lo, hi = int_limits(f['type'])
        off = f['offset']
        L.append('')
        L.append(f'  static constexpr int {acc}Id() noexcept {{ return -1; }}')
        L.append(f'  static constexpr std::size_t {acc}EncodingOffset() noexcept {{ return {off}; }}')
        L.append(f'  static constexpr std::size_t {acc}EncodingLength() noexcept {{ return {f["size"]}; }}')
        L.append(f'  static constexpr std::uint64_t {acc}SinceVersion() noexcept {{ return 0; }}')
        L.append(f'  bool {acc}InActingVersion() const noexcept {{ return true; }}')
        L.append(f'  static constexpr {ct} {acc}NullValue() noexcept {{ return {null}; }}')
        L.append(f'  static constexpr {ct} {acc}MinValue() noexcept {{ return {lo}; }}')
        L.append(f'  static constexpr {ct} {acc}MaxValue() noexcept {{ return {hi}; }}')
        L.append(f'  static constexpr const char* {acc}MetaAttribute(MetaAttribute attribute) noexcept {{')
        L.append('    return detail::metaAttribute(attribute, "required");')
        L.append('  }')
        L.append(f'  {ct} {acc}() const noexcept {{ return field<{ct}>({off}); }}')
        L.append(f'  {name}& {acc}({ct} value) noexcept {{ setField<{ct}>({off}, value); return *this; }}')
    if c['exponent'] is not None:
        L.append('')
        L.append('  // The scale is part of the type and takes no bytes on the wire.')
        L.append(f'  static constexpr std::int8_t exponent() noexcept {{ return {c["exponent"]}; }}')
    L.append('')
    room = 2 + sum(len(f['name']) + 6 + MAX_INT for f in c['fields'])
    L.append(f'  static constexpr std::size_t MAX_JSON_LENGTH = {room};')
    L.append('  void appendJson(utils::TextBuffer& out) const {')
    L.append('    out.reserve(MAX_JSON_LENGTH);')
    L.append('    putJson(out);')
    L.append('  }')
    L.append('  // Needs MAX_JSON_LENGTH characters of room.')
    L.append('  void putJson(utils::TextBuffer& out) const noexcept {')
    for i, f in enumerate(c['fields']):
        key = ('{' if i == 0 else ', ') + '"' + f['name'] + '": '
        v = f'{f["name"]}()'
        if f['size'] == 1:
            v = f'static_cast<int>({v})'
        L.append(f'    out.put({c_string(key)}).putInt({v});')
    L.append("    out.put('}');")
    L.append('  }')
    L += printable_class_tail(name)
    return header(schema, name, ['<limits>'], [], L)


def gen_enum(schema, e):
    name = e['name']
    wt = PRIMITIVES[e['wire']][0]
    def lit(v):
        if e['wire'] == 'char':
            return f"'{chr(v)}'" if v else '0'
        return str(v)
    L = [f'class {name} {{', ' public:']
    L.append(f'  enum Value : {wt} {{')
    for vn, vv in e['values']:
        L.append(f'    {vn} = {lit(vv)},')
    L.append(f'    NULL_VALUE = {lit(e["null"])}')
    L.append('  };')
    L.append('')
    L.append(f'  // A byte the schema does not list is "unknown value for enum {name} [E103]".')
    L.append(f'  static Value get(const {wt} value) {{')
    L.append('    switch (value) {')
    for vn, vv in e['values']:
        L.append(f'      case {lit(vv)}: return {vn};')
    L.append(f'      case {lit(e["null"])}: return NULL_VALUE;')
    L.append('      default: break;')
    L.append('    }')
    L.append(f'    throwUnknownEnumValue("{name}");')
    L.append('  }')
    L.append('')
    L.append('  static const char* c_str(const Value value) {')
    L.append('    switch (value) {')
    for vn, _ in e['values']:
        L.append(f'      case {vn}: return "{vn}";')
    L.append('      case NULL_VALUE: return "NULL_VALUE";')
    L.append('    }')
    L.append(f'    throwUnknownEnumValue("{name}");')
    L.append('  }')
    L.append('')
    L.append('  // The name between double quotes, as the JSON printers write it.')
    L.append('  static std::string_view quotedName(const Value value) {')
    L.append('    const auto& slot = quotedSlot(value);')
    L.append('    return std::string_view(slot.text, slot.length);')
    L.append('  }')
    L.append('  // The same in a slot of fixed width, which the printers copy whole.')
    width = enum_slot_width(schema, name)
    L.append(f'  static const detail::NameSlot<{width}>& quotedSlot(const Value value) {{')
    names = [vn for vn, _ in e['values']] + ['NULL_VALUE']
    L.append(f'    static constexpr detail::NameSlot<{width}> kSlots[{len(names)}] = {{')
    for vn in names:
        L.append(f'        {{{c_string(chr(34) + vn + chr(34))}, {len(vn) + 2}}},')
    L.append('    };')
    L.append('    switch (value) {')
    for i, vn in enumerate(names):
        L.append(f'      case {vn}: return kSlots[{i}];')
    L.append('    }')
    L.append(f'    throwUnknownEnumValue("{name}");')
    L.append('  }')
    L.append('};')
    return header(schema, name, [], [], L)


def gen_set(schema, s):
    name = s['name']
    mask = 0
    slots = ['{}'] * 64
    for cn, bit in s['choices']:
        mask |= 1 << bit
        text = ',"' + cn + '"'
        if len(text) >= SET_SLOT:
            raise SchemaError(f'{name}.{cn}: choice name longer than {SET_SLOT - 4} characters')
        slots[bit] = '{' + c_string(text) + ', ' + str(len(text)) + '}'
    L = composite_head(schema, name, 8, [
        '  // The bits that name a choice; the others are ignored.',
        f'  static constexpr std::uint64_t DECLARED_CHOICES = 0x{mask:x}ULL;',
    ])
    L.append('  std::uint64_t rawValue() const noexcept { return field<std::uint64_t>(0); }')
    L.append(f'  {name}& rawValue(std::uint64_t value) noexcept {{ setField<std::uint64_t>(0, value); return *this; }}')
    L.append(f'  {name}& clear() noexcept {{ return rawValue(0); }}')
    L.append('  bool isEmpty() const noexcept { return rawValue() == 0; }')
    for cn, bit in s['choices']:
        b = f'(std::uint64_t{{1}} << {bit})'
        L.append('')
        L.append(f'  static constexpr bool {cn}(const std::uint64_t bits) noexcept {{ return (bits & {b}) != 0; }}')
        L.append(f'  static constexpr std::uint64_t {cn}(const std::uint64_t bits, const bool value) noexcept {{')
        L.append(f'    return value ? (bits | {b}) : (bits & ~{b});')
        L.append('  }')
        L.append(f'  bool {cn}() const noexcept {{ return {cn}(rawValue()); }}')
        L.append(f'  {name}& {cn}(const bool value) noexcept {{ return rawValue({cn}(rawValue(), value)); }}')
    L.append('')
    L.append(f'  static constexpr std::size_t MAX_JSON_LENGTH = {set_room(schema, name)};')
    L.append('  void appendJson(utils::TextBuffer& out) const {')
    L.append('    out.reserve(MAX_JSON_LENGTH);')
    L.append('    putJson(out);')
    L.append('  }')
    L.append('  // Needs MAX_JSON_LENGTH characters of room.')
    L.append('  void putJson(utils::TextBuffer& out) const noexcept {')
    L.append('    // Per bit: the choice\'s name, quoted, behind a comma.')
    L.append('    static constexpr detail::SetChoiceSlot kSlots[64] = {')
    for i in range(0, 64, 4):
        L.append('        ' + ', '.join(slots[i:i + 4]) + ',')
    L.append('    };')
    L.append('    detail::putSetJson(out, rawValue() & DECLARED_CHOICES, kSlots, MAX_JSON_LENGTH);')
    L.append('  }')
    L += printable_class_tail(name)
    return header(schema, name, [], [], L)


def gen_group(schema, g, indent):
    name = g['name']
    dim = g['dim']
    I = ' ' * indent
    L = [f'class {name} : public detail::Group<{dim}> {{', ' public:']
    L.append(f'  static constexpr std::uint16_t SBE_BLOCK_LENGTH = {g["block"]};')
    L.append(f'  {name}() noexcept {{}}')
    L.append(f'  {name}& wrapForDecode(char* buffer, std::uint64_t* position, std::uint64_t actingVersion,')
    L.append('                          std::uint64_t bufferLength) {')
    L.append('    wrapGroup(buffer, position, actingVersion, bufferLength);')
    L.append('    return *this;')
    L.append('  }')
    L.append('  // The schema\'s entry length; entries are stepped by the header\'s.')
    L.append('  static constexpr std::uint64_t sbeBlockLength() noexcept { return SBE_BLOCK_LENGTH; }')
    L.append(f'  {name}& next() {{ nextEntry(); return *this; }}')
    L.append('  template <typename Func>')
    L.append('  void forEach(Func&& func) {')
    L.append('    while (hasNext()) {')
    L.append('      next();')
    L.append('      func(*this);')
    L.append('    }')
    L.append('  }')
    L.append('  // Moves the shared position past every remaining entry.')
    L.append('  void skip() {')
    L.append('    while (hasNext()) {')
    L.append('      next();')
    for d in g['data']:
        L.append(f'      skip{d}();')
    L.append('    }')
    L.append('  }')
    for f in g['fields']:
        L.append('')
        L += field_accessors(schema, f, name)
    for d in g['data']:
        L.append('')
        L += data_accessors(d)
    L.append('')
    L.append('  // The current entry as a JSON object.')
    L.append('  void appendJsonEntry(utils::TextBuffer& out);')
    L.append('};')
    return [I + s if s else s for s in L]


def gen_message_header(schema, m):
    name = m['name']
    L = [f'class {name} : public detail::Message {{', ' public:']
    for k, v in (('SBE_BLOCK_LENGTH', m['block']), ('SBE_TEMPLATE_ID', m['id']),
                 ('SBE_SCHEMA_ID', schema.id), ('SBE_SCHEMA_VERSION', schema.version)):
        L.append(f'  static constexpr std::uint16_t {k} = {v};')
    L.append(f'  static constexpr std::string_view SBE_NAME = "{name}";')
    L.append('')
    L.append(f'  {name}() noexcept {{}}')
    L.append(f'  {name}(char* buffer, std::uint64_t offset, std::uint64_t actingBlockLength, std::uint64_t actingVersion,')
    L.append('      std::uint64_t bufferLength) {')
    L.append('    wrapMessage(buffer, offset, actingBlockLength, actingVersion, bufferLength);')
    L.append('  }')
    L.append('  static constexpr std::uint16_t sbeBlockLength() noexcept { return SBE_BLOCK_LENGTH; }')
    L.append('  static constexpr std::uint64_t sbeBlockAndHeaderLength() noexcept { return 8 + SBE_BLOCK_LENGTH; }')
    L.append('  static constexpr std::uint16_t sbeTemplateId() noexcept { return SBE_TEMPLATE_ID; }')
    L.append('  static constexpr std::uint16_t sbeSchemaId() noexcept { return SBE_SCHEMA_ID; }')
    L.append('  static constexpr std::uint16_t sbeSchemaVersion() noexcept { return SBE_SCHEMA_VERSION; }')
    L.append('  static constexpr const char* sbeSemanticType() noexcept { return ""; }')
    L.append('')
    L.append('  // The acting block must lie inside the buffer ("buffer too short [E100]").')
    L.append(f'  {name}& wrapForDecode(char* buffer, std::uint64_t offset, std::uint64_t actingBlockLength,')
    L.append('                        std::uint64_t actingVersion, std::uint64_t bufferLength) {')
    L.append('    wrapMessage(buffer, offset, actingBlockLength, actingVersion, bufferLength);')
    L.append('    return *this;')
    L.append('  }')
    L.append(f'  {name}& wrapForEncode(char* buffer, std::uint64_t offset, std::uint64_t bufferLength) {{')
    L.append('    wrapMessage(buffer, offset, SBE_BLOCK_LENGTH, SBE_SCHEMA_VERSION, bufferLength);')
    L.append('    return *this;')
    L.append('  }')
    L.append('  // Moves the position past the groups and variable-length data.')
    L.append('  void skip() {')
    for g in m['groups']:
        L.append(f'    {lower_first(g["name"])}().skip();')
    for d in m['data']:
        L.append(f'    skip{d}();')
    L.append('  }')
    L.append('  // The body length measured with the schema\'s block length, whatever')
    L.append('  // the header said.')
    L.append('  std::uint64_t decodeLength() const {')
    L.append(f'    {name} skipper(m_buffer, m_offset, SBE_BLOCK_LENGTH, m_actingVersion, m_bufferLength);')
    L.append('    skipper.skip();')
    L.append('    return skipper.encodedLength();')
    L.append('  }')
    for f in m['fields']:
        L.append('')
        L += field_accessors(schema, f, name)
    for g in m['groups']:
        L.append('')
        L += gen_group(schema, g, 2)
        acc = lower_first(g['name'])
        L.append(f'  // Reads the group header at the current position.')
        L.append(f'  {g["name"]} {acc}() {{')
        L.append(f'    {g["name"]} group;')
        L.append('    group.wrapForDecode(m_buffer, &m_position, m_actingVersion, m_bufferLength);')
        L.append('    return group;')
        L.append('  }')
    for d in m['data']:
        L.append('')
        L += data_accessors(d)
    L.append('')
    L.append('  // The JSON object of the message, read from a fresh wrap so that this')
    L.append('  // flyweight\'s position stays where it is.')
    L.append('  void appendJson(utils::TextBuffer& out) const;')
    L += printable_class_tail(name)
    incs = [f'"{ns_path(schema)}/{snake(t)}.h"' for t in includes_for(schema, m)]
    return header(schema, name, ['<limits>', '<string>', '<string_view>'], incs, L)


def gen_message_source(schema, m):
    name = m['name']
    L = [HEADER_NOTE, f'#include "{ns_path(schema)}/{snake(name)}.h"', '',
         f'namespace {schema.namespace} {{', '']
    for g in m['groups']:
        L.append(f'void {name}::{g["name"]}::appendJsonEntry(utils::TextBuffer& out) {{')
        L += with_reserves(merge_literals([put_literal('{')] + print_members(schema, g, '(*this)', True) + [put_literal('}')]), '  ')
        L.append('}')
        L.append('')
    L.append(f'void {name}::appendJson(utils::TextBuffer& out) const {{')
    has_members = bool(m['fields'] or m['groups'] or m['data'])
    unused = '' if has_members else '[[maybe_unused]] '
    L.append(f'  {unused}{name} m(m_buffer, m_offset, m_actingBlockLength, m_actingVersion, m_bufferLength);')
    body = [put_literal('{"Name": "' + name + '", "sbeTemplateId": ' + str(m['id']))]
    body += print_members(schema, m, 'm', False) + [put_literal('}')]
    L += with_reserves(merge_literals(body), '  ')
    L.append('}')
    L.append('')
    L.append(f'}}  // namespace {schema.namespace}')
    return '\n'.join(L) + '\n'


def header(schema, name, std_includes, local_includes, body):
    L = ['#pragma once', HEADER_NOTE.rstrip('\n')]
    L += ['#include <cstdint>', '#include <ostream>']
    L += [f'#include {i}' for i in std_includes]
    L.append('')
    L.append(f'#include "{ns_path(schema)}/flyweight.h"')
    L += [f'#include {i}' for i in local_includes]
    L.append('')
    L.append(f'namespace {schema.namespace} {{')
    L.append('')
    L += body
    L.append('')
    L.append(f'}}  // namespace {schema.namespace}')
    return '\n'.join(L) + '\n'


def generate(schema):
    """{relative path: text} of every generated file."""
    files = {}
    base = ns_path(schema)
    for item in schema.order:
        kind = item['kind']
        path = f'{base}/{snake(item["name"])}'
        if kind == 'composite':
            files[path + '.h'] = gen_composite(schema, item)
        elif kind == 'enum':
            files[path + '.h'] = gen_enum(schema, item)
        elif kind == 'set':
            files[path + '.h'] = gen_set(schema, item)
        else:
            files[path + '.h'] = gen_message_header(schema, item)
            files[path + '.cpp'] = gen_message_source(schema, item)
    umbrella = ['#pragma once', HEADER_NOTE.rstrip('\n'), '// Every type of the schema.', '']
    umbrella += [f'#include "{base}/{snake(item["name"])}.h"' for item in schema.order]
    files[f'{base}/velta_messages.h'] = '\n'.join(umbrella) + '\n'
    return files


def main(argv):
    listing = False
    if argv and argv[0] == '--list':
        listing = True
        argv = argv[1:]
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    schema_path, out_dir = argv
    try:
        schema = parse(schema_path)
        files = generate(schema)
    except SchemaError as e:
        sys.stderr.write(f'gen_sbe_codecs: {e}\n')
        return 1
    if listing:
        print(';'.join(os.path.join(out_dir, p) for p in sorted(files)))
        return 0
    for rel, text in files.items():
        path = os.path.join(out_dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        try:
            with open(path, encoding='utf-8') as f:
                if f.read() == text:
                    continue
        except FileNotFoundError:
            pass
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
