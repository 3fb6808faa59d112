/*
 * Builds the list of renderings that the template engine is checked against: a case pairs a
 * template and its context with the text or the error it must give. A long table written by hand
 * comes first, grouped by language feature, and refusals generated from two lists of filter names
 * are appended to it. The constants hold templates that cases extend or import under names such as
 * layout.html. The first call of cases() runs both steps and keeps the result, which later calls
 * share. Expected values follow Jinja2 and Python, apart from the cases marked kRefusedHere.
 */
#include "cases.h"

namespace kr::tmpl::testing {

namespace {

// Root of the inheritance cases, handed over as layout.html. Text outside the blocks is printed
// for whichever child extends it, so both line breaks in this literal appear as \n in the expected
// values. With only body overridden by B and year 1, the title falls back to Site and the foot
// prints (c) 1. The foot block ends right before the closing html tag, which is why the text a
// page adds to the foot, such as the ! after 2026, lands directly in front of that tag. Changing a
// space or a default here means changing the cases that extend it.
const char* kLayout = R"(<html><title>{% block title %}Site{% endblock %}</title>
<body>{% block body %}{% endblock %}</body>
{% block foot %}(c) {{ year }}{% endblock %}</html>)";

// Middle level of the three-level case, handed over as section.html. Its title puts section before
// super(), so Docs and the layout's Site give Docs - Site. Its body brings in a nested block, nav,
// that the layout doesn't have; the page overrides just nav, and its super() gives home from here.
// There is no foot block, so the page's super() in foot reaches past this template to the layout
// and gives (c) 2026. The line break between the two blocks stands outside them in a template that
// extends another, so it isn't printed.
const char* kSection = R"({% extends "layout.html" %}{% block title %}{{ section }} - {{ super() }}{% endblock %}
{% block body %}<nav>{% block nav %}home{% endblock %}</nav>{% endblock %})";

// Macros for the import cases, handed over as macros.html. The minus signs after the header of
// field and before its endmacro remove the line breaks around the input tag, so field gives the
// bare tag with or without trim flags; one case imports it with kTrim and kLstrip, the other with
// 0. Calling field('q', ...) leaves type at text, while type='hidden' replaces it. card prints
// caller(), so it is used through a call block. In this raw literal a closing parenthesis directly
// followed by a double quote would end the text early.
const char* kMacros = R"({% macro field(name, value="", type="text") -%}
<input type="{{ type }}" name="{{ name }}" value="{{ value }}">
{%- endmacro %}
{% macro card(title) %}<div class="card"><h2>{{ title }}</h2>{{ caller() }}</div>{% endmacro %}
{% set _hidden = 1 %}{% set shared = "from macros" %})";

// A row gives, in order, the case's name, the template's name, its source, the context as JSON,
// the expected result, flags, and further templates by name. A row with further templates and no
// flags needs the 0 in between to reach the last place. The ending of the template's name matters:
// the same kind of value is escaped in t.html and t.svg but printed as it is in t.txt. In raw
// literals a backslash reaches the template or JSON reader, as in the string escapes case; in
// ordinary literals the compiler has already turned it into the character.
std::vector<Case> build() {
  return {
      // ---- output, literals and printing
      {"plain text", "t.txt", "Hello, world", "{}", "Hello, world"},
      {"print values", "t.txt", "{{ n }} {{ f }} {{ t }} {{ none }} {{ s }}",
       R"({"n": 3, "f": 1.5, "t": true, "s": "x"})", "3 1.5 True None x"},
      {"python float printing", "t.txt", "{{ 100.0 }} {{ 0.1 + 0.2 }} {{ 1e-05 }} {{ 1e16 }} {{ 1e15 }} {{ 2.5e-3 }}",
       "{}", "100.0 0.30000000000000004 1e-05 1e+16 1000000000000000.0 0.0025"},
      {"containers print as python", "t.txt", "{{ [1, 'a', none, 2.0] }} {{ {'k': [true]} }} {{ (1,) }} {{ (1, 2) }}",
       "{}", "[1, 'a', None, 2.0] {'k': [True]} (1,) (1, 2)"},
      {"string escapes", "t.txt", R"({{ 'a\'b' }}|{{ "tab\there" }}|{{ "\u00e9\n" }}|{{ 'a' "b" }})", "{}",
       "a'b|tab\there|\u00e9\n|ab"},
      {"number forms", "t.txt", "{{ 1_000 }} {{ 0x1f }} {{ 0o17 }} {{ 0b101 }} {{ 2.5e2 }} {{ 007.5 }} {{ 1E3 }}", "{}",
       "1000 31 15 5 250.0 7.5 1000.0"},
      {"leading zeros are refused", "t.txt", "{{ 007 }}", "{}", "!1:expected token"},
      {"true false none in both cases", "t.txt", "{{ True }} {{ false }} {{ None }} {{ none is none }}", "{}",
       "True False None True"},
      {"comments vanish", "t.txt", "a{# note {{ x }} #}b", "{}", "ab"},
      {"raw keeps tags", "t.txt", "{% raw %}{{ x }}{% if %}{% endraw %}", "{}", "{{ x }}{% if %}"},

      // ---- autoescape
      {"html escapes output", "t.html", "{{ s }}", R"({"s": "<a href='x'>&\"</a>"})",
       "&lt;a href=&#39;x&#39;&gt;&amp;&#34;&lt;/a&gt;"},
      {"text templates do not escape", "t.txt", "{{ s }}", R"({"s": "<b>"})", "<b>"},
      {"xml and svg escape", "t.svg", "{{ s }}", R"({"s": "<"})", "&lt;"},
      {"safe passes through and stays safe", "t.html", "{{ s|safe }}{{ (s|safe) + s }}{{ s|safe ~ s }}",
       R"({"s": "<i>"})", "<i><i>&lt;i&gt;<i>&lt;i&gt;"},
      {"escape filter never double escapes", "t.html", "{{ s|e }}{{ s|e|e }}{{ s|escape|safe }}", R"({"s": "&"})",
       "&amp;&amp;&amp;"},
      {"plain concatenation is escaped once", "t.html", "{{ s ~ '&' }}{{ s + '<' }}", R"({"s": "<"})",
       "&lt;&amp;&lt;&lt;"},
      {"markup percent escapes its arguments", "t.html", "{{ '<b>%s</b>'|safe % s }}{{ '<i>{}</i>'|safe|string }}",
       R"({"s": "<x>"})", "<b>&lt;x&gt;</b><i>{}</i>"},
      {"markup format escapes its arguments", "t.html", "{{ ('<b>{0}</b>'|safe).format(s) }}", R"({"s": "<x>"})",
       "<b>&lt;x&gt;</b>"},
      {"macro output is safe markup", "t.html",
       "{% macro m(x) %}<b>{{ x }}</b>{% endmacro %}{{ m('<') }}|{{ m('<')|upper }}", "{}", "<b>&lt;</b>|<B>&LT;</B>"},
      {"set block captures markup", "t.html", "{% set x %}<b>{{ s }}</b>{% endset %}{{ x }}{{ x|length }}",
       R"({"s": "&"})", "<b>&amp;</b>12"},
      {"join escapes plain items next to markup", "t.html",
       "{{ [s|safe, s]|join(', ') }}|{{ [s, s]|join('<br>'|safe) }}", R"({"s": "<p>"})",
       "<p>, &lt;p&gt;|&lt;p&gt;<br>&lt;p&gt;"},
      {"join of plain items is escaped when printed", "t.html", "{{ ['<', '>']|join('&') }}", "{}", "&lt;&amp;&gt;"},

      // ---- expressions
      {"arithmetic follows python", "t.txt",
       "{{ 7 / 2 }} {{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % -3 }} {{ -7.5 % 2 }} {{ 2 ** 10 }} {{ 2 ** -1 }} {{ 4 / 2 }}",
       "{}", "3.5 3 -4 -2 0.5 1024 0.5 2.0"},
      {"precedence", "t.txt", "{{ 1 + 2 * 3 }} {{ (1 + 2) * 3 }} {{ -2 ** 2 }} {{ 2 * 3 ~ 4 }} {{ not 1 == 2 }}", "{}",
       "7 9 4 64 True"},
      {"string and list operators", "t.txt", "{{ 'ab' * 2 }} {{ [1] + [2] }} {{ 'a' + 'b' }} {{ 1 ~ 2 ~ none }}", "{}",
       "abab [1, 2] ab 12None"},
      {"comparisons chain", "t.txt", "{{ 1 < 2 < 3 }} {{ 1 < 3 < 2 }} {{ 1 == 1.0 }} {{ 'a' != 'b' }} {{ 2 >= 2 }}",
       "{}", "True False True True True"},
      {"in and not in", "t.txt",
       "{{ 'b' in 'abc' }} {{ 2 in [1, 2] }} {{ 'k' in d }} {{ 'z' not in d }} {{ 3 not in [3] }}",
       R"({"d": {"k": 1}})", "True True True True False"},
      {"and or return operands", "t.txt", "{{ 0 or 'x' }} {{ 1 and 'y' }} {{ '' and 1 }} {{ none or [] }}", "{}",
       "x y  []"},
      {"conditional expression", "t.txt", "{{ 'yes' if n > 1 else 'no' }}|{{ 'only' if n < 0 }}|", R"({"n": 2})",
       "yes||"},
      {"truth of values", "t.txt",
       "{% for v in [0, 0.0, '', [], {}, none, 1, 'a', [0]] %}{{ 'T' if v else 'F' }}{% endfor %}", "{}", "FFFFFFTTT"},
      {"attribute and item access", "t.txt",
       "{{ u.name }} {{ u['name'] }} {{ l[0] }} {{ l[-1] }} {{ l.1 }} {{ u.tags[1] }}",
       R"({"u": {"name": "Ann", "tags": ["a", "b"]}, "l": [10, 20]})", "Ann Ann 10 20 20 b"},
      {"attribute prefers methods, item prefers keys", "t.txt", "{{ d['items'] }} {{ d.items()|list }}",
       R"({"d": {"items": 5}})", "5 [('items', 5)]"},
      {"slicing", "t.txt", "{{ l[1:] }} {{ l[:2] }} {{ l[::-1] }} {{ s[1:3] }} {{ s[-2:] }} {{ l[::2] }}",
       R"({"l": [1, 2, 3, 4], "s": "h\u00e9llo"})", "[2, 3, 4] [1, 2] [4, 3, 2, 1] \u00e9l lo [1, 3]"},
      {"dict and list literals", "t.txt",
       "{% set d = {'a': 1, 'b': [2, 3]} %}{{ d.b[1] }} {{ d|length }} {{ [1, 2,][1] }}", "{}", "3 2 2"},
      {"percent formatting", "t.txt",
       "{{ '%s-%d' % ('a', 3.7) }} {{ '%.2f' % 2.675 }} {{ '%5s|%-5s|' % ('a', 'b') }} {{ '%(x)s' % {'x': 1} }} {{ "
       "'%03d%%' % 7 }}",
       "{}", "a-3 2.67     a|b    | 1 007%"},
      {"str format", "t.txt",
       "{{ '{} {}'.format(1, 'a') }} {{ '{0}{0}'.format('x') }} {{ '{n:>4}'.format(n=5) }} {{ '{:.1%}'.format(0.25) }} "
       "{{ '{:,}'.format(1234567) }} {{ '{:08.3f}'.format(-3.14159) }}",
       "{}", "1 a xx    5 25.0% 1,234,567 -003.142"},

      // ---- methods on values
      {"map methods", "t.txt",
       "{{ d.get('a') }} {{ d.get('z') }} {{ d.get('z', 0) }} {{ d.keys()|list }} {{ d.values()|list }} {% for k, v in "
       "d.items() %}{{ k }}={{ v }};{% endfor %}",
       R"({"d": {"a": 1, "b": 2}})", "1 None 0 ['a', 'b'] [1, 2] a=1;b=2;"},
      {"text methods", "t.txt",
       "{{ s.startswith('He') }} {{ s.endswith(('x', 'lo')) }} {{ s.split() }} {{ 'a,b,,c'.split(',') }} {{ '  x "
       "'.strip() }}|{{ 'xxaxx'.lstrip('x') }} {{ 'xxaxx'.rstrip('x') }} {{ s.lower() }} {{ s.upper() }} {{ 'hello "
       "world'.title() }} {{ s.replace('l', 'L') }} {{ '-'.join(['a', 'b']) }}",
       R"({"s": "Hello"})", "True True ['Hello'] ['a', 'b', '', 'c'] x|axx xxa hello HELLO Hello World HeLLo a-b"},
      {"list methods", "t.txt", "{{ l.index(3) }} {{ l.count(1) }}", R"({"l": [1, 3, 1]})", "1 2"},

      // ---- tests
      {"defined and undefined", "t.txt",
       "{{ x is defined }} {{ y is defined }} {{ y is undefined }} {{ u.missing is defined }} {{ x is not none }}",
       R"({"x": 1, "u": {}})", "True False True False True"},
      {"kind tests", "t.txt",
       "{{ 1 is number }} {{ 'a' is string }} {{ d is mapping }} {{ l is iterable }} {{ 'a' is sequence }} {{ 1 is "
       "iterable }} {{ none is none }} {{ 1.0 is number }}",
       R"({"d": {}, "l": []})", "True True True True True False True True"},
      {"number tests", "t.txt",
       "{{ 4 is even }} {{ 3 is odd }} {{ 9 is divisibleby 3 }} {{ 9 is divisibleby(2) }} {{ n is sameas none }} {{ "
       "true is sameas true }}",
       R"({"n": null})", "True True True False True True"},
      {"comparison tests", "t.txt",
       "{{ 1 is eq 1 }} {{ 1 is ne 2 }} {{ 1 is lt 2 }} {{ 2 is gt 1 }} {{ 2 is ge 2 }} {{ 1 is le 0 }} {{ 2 is in [1, "
       "2] }} {{ 'a' is equalto 'a' }}",
       "{}", "True True True True True False True True"},

      // ---- undefined
      {"undefined prints empty and is false", "t.txt",
       "[{{ nope }}]{% if nope %}x{% else %}y{% endif %}{% for i in nope %}z{% endfor %}{{ nope|length }}", "{}",
       "[]y0"},
      {"undefined concatenates as empty", "t.txt", "{{ 'a' ~ nope ~ 'b' }}", "{}", "ab"},
      {"attribute of undefined fails", "t.txt", "line1\n{{ nope.attr }}", "{}", "!2:'nope' is undefined"},
      {"call of undefined fails", "t.txt", "{{ nope() }}", "{}", "!1:'nope' is undefined"},
      {"missing key then attribute fails", "t.txt", "{{ d.a.b }}", R"({"d": {}})", "!1:has no attribute 'a'"},
      {"arithmetic on undefined fails", "t.txt", "\n\n{{ nope + 1 }}", "{}", "!3:'nope' is undefined"},
      {"default filter", "t.txt",
       "{{ nope|default('d') }} {{ ''|default('e') }} {{ ''|default('e', true) }} {{ none|d('n', boolean=true) }}",
       "{}", "d  e n"},

      // ---- if / for
      {"if elif else", "t.txt",
       "{% for n in [1, 2, 3] %}{% if n == 1 %}one{% elif n == 2 %}two{% else %}many{% endif %} {% endfor %}", "{}",
       "one two many "},
      {"for with else and filter", "t.txt",
       "{% for x in [] %}x{% else %}empty{% endfor %} {% for x in [1, 2, 3, 4] if x is even %}{{ x }}{% endfor %}",
       "{}", "empty 24"},
      {"loop fields", "t.txt",
       "{% for x in 'abc' %}{{ loop.index }}{{ loop.index0 }}{{ loop.revindex }}{{ loop.revindex0 }}{{ loop.first|int "
       "}}{{ loop.last|int }}{{ loop.length }};{% endfor %}",
       "{}", "1032103;2121003;3210013;"},
      {"loop cycle and neighbours", "t.txt",
       "{% for x in [1, 2, 3] %}{{ loop.cycle('odd', 'even') }}:{{ loop.previtem|default('-') }}<{{ x }}>{{ "
       "loop.nextitem|default('-') }} {% endfor %}",
       "{}", "odd:-<1>2 even:1<2>3 odd:2<3>- "},
      {"a loop's filter keeping every item", "t.txt",
       "{% for x in ['a text longer than a short buffer', 'another text longer than that'] if x %}{{ x }};{% endfor %}",
       "{}", "a text longer than a short buffer;another text longer than that;"},
      {"loop changed", "t.txt", "{% for x in [1, 1, 2, 2, 1] %}{% if loop.changed(x) %}{{ x }}{% endif %}{% endfor %}",
       "{}", "121"},
      {"filtered loop counts kept items", "t.txt",
       "{% for x in range(10) if x > 6 %}{{ loop.index }}/{{ loop.length }} {% endfor %}", "{}", "1/3 2/3 3/3 "},
      {"tuple unpacking", "t.txt",
       "{% for a, b in pairs %}{{ a }}{{ b }}{% endfor %} {% for col, label, ph in apps %}{{ col }}-{{ label }}-{{ ph "
       "}};{% endfor %}",
       R"({"pairs": [[1, 2], [3, 4]], "apps": [["wa", "WhatsApp", "+1"], ["sg", "Signal", "+2"]]})",
       "1234 wa-WhatsApp-+1;sg-Signal-+2;"},
      {"unpacking the wrong number fails", "t.txt", "{% for a, b in [[1, 2, 3]] %}{% endfor %}", "{}",
       "!1:too many values to unpack"},
      {"iterating a map gives keys", "t.txt", "{% for k in d %}{{ k }}{% endfor %}", R"({"d": {"b": 1, "a": 2}})",
       "ba"},
      {"nested loops and outer loop", "t.txt",
       "{% for r in [1, 2] %}{% set outer = loop %}{% for c in 'ab' %}{{ outer.index }}{{ c }}{{ loop.index }} {% "
       "endfor %}{% endfor %}",
       "{}", "1a1 1b2 2a1 2b2 "},
      {"set in a loop stays in the loop", "t.txt",
       "{% set x = 0 %}{% for i in range(3) %}{% set x = x + 1 %}{{ x }}{% endfor %}|{{ x }}", "{}", "111|0"},
      {"namespace carries values out of loops", "t.txt",
       "{% set ns = namespace(total=0, seen=false) %}{% for i in [1, 2, 3] %}{% set ns.total = ns.total + i %}{% "
       "endfor %}{{ ns.total }}",
       "{}", "6"},
      {"range", "t.txt", "{{ range(3)|list }} {{ range(1, 7, 2)|list }} {{ range(3, 0, -1)|list }}", "{}",
       "[0, 1, 2] [1, 3, 5] [3, 2, 1]"},

      // ---- set / with
      {"set and tuple set", "t.txt", "{% set a, b = 1, 2 %}{% set c = a + b %}{{ a }}{{ b }}{{ c }}", "{}", "123"},
      {"set block with filter", "t.txt", "{% set x | upper %}hi {{ n }}{% endset %}{{ x }}", R"({"n": "you"})",
       "HI YOU"},
      {"with scopes its names", "t.txt", "{% with a = 1, b = 2 %}{{ a + b }}{% endwith %}[{{ a }}]", "{}", "3[]"},
      {"with sees outer names", "t.txt", "{% set x = 5 %}{% with y = x * 2 %}{{ y }}{% endwith %}", "{}", "10"},

      // ---- macros
      {"macro defaults and keywords", "t.txt",
       "{% macro m(a, b=2, c='c') %}{{ a }}{{ b }}{{ c }}{% endmacro %}{{ m(1) }} {{ m(1, c='z') }} {{ m(a=0, b=9) }}",
       "{}", "12c 12z 09c"},
      {"macro varargs and kwargs", "t.txt",
       "{% macro m(a) %}{{ a }}{{ varargs }}{{ kwargs }}{% endmacro %}{{ m(1, 2, 3, x=4) }}", "{}", "1(2, 3){'x': 4}"},
      {"macro without varargs refuses extra arguments", "t.txt", "{% macro m(a) %}{% endmacro %}{{ m(1, 2) }}", "{}",
       "!1:takes not more than 1 argument"},
      {"macro missing argument is undefined", "t.txt", "{% macro m(a, b) %}[{{ b }}]{% endmacro %}{{ m(1) }}", "{}",
       "[]"},
      {"call block with caller", "t.html",
       "{% macro box(t) %}<div>{{ t }}:{{ caller() }}</div>{% endmacro %}{% call box('<T>') %}<b>{{ s }}</b>{% endcall "
       "%}",
       R"({"s": "&"})", "<div>&lt;T&gt;:<b>&amp;</b></div>"},
      {"caller with arguments sees loop variables", "t.txt",
       "{% macro each(items) %}{% for i in items %}{{ caller(i) }}{% endfor %}{% endmacro %}{% for p in ['x', 'y'] "
       "%}{% call(v) each([1, 2]) %}{{ p }}{{ v }} {% endcall %}{% endfor %}",
       "{}", "x1 x2 y1 y2 "},
      {"a macro in a loop calls itself", "t.txt",
       "{% for n in [[1, 2, 3], [4, 5]] %}{% macro x(l) %}{{ l.pop() }}{% if l %}{{ x(l) }}{% endif %}{% endmacro "
       "%}{{ x(n) }};{% endfor %}",
       "{}", "321;54;"},
      {"a macro in a macro calls itself, and its parameter of the same name wins", "t.txt",
       "{% macro outer() %}{% macro down(n) %}{{ n }}{% if n %}{{ down(n - 1) }}{% endif %}{% endmacro %}{{ down(2) "
       "}}{% macro same(same) %}{{ same }}{% endmacro %}{{ same(7) }}{% endmacro %}{{ outer() }}",
       "{}", "2107"},
      {"recursive macro", "t.txt",
       "{% macro tree(n) %}{{ n.name }}{% if n.kids %}({% for k in n.kids %}{{ tree(k) }}{% endfor %}){% endif %}{% "
       "endmacro %}{{ tree(t) }}",
       R"({"t": {"name": "a", "kids": [{"name": "b", "kids": []}, {"name": "c", "kids": [{"name": "d"}]}]}})",
       "a(bc(d))"},
      {"macro sees template variables", "t.txt",
       "{% set g = 'G' %}{% macro m() %}{{ g }}{{ x }}{% endmacro %}{{ m() }}", R"({"x": 1})", "G1"},
      {"printed macro of an html template is kept whole by a plain-text caller",
       "t.txt",
       "{% import 'm.html' as h %}{{ h.m('&') }}{{ h.m(x=1) }}",
       "{}",
       "<b>&amp;</b><b>1</b>",
       0,
       {{"m.html", "{% macro m(x) %}<b>{{ x }}</b>{% endmacro %}"}}},
      {"a printed macro's argument error names the calling line", "t.txt",
       "{% macro m(a) %}{% endmacro %}\n{{ m(b=1) }}", "{}", "!2:no keyword argument 'b'"},

      // ---- reading rows whose keys stand in different orders
      {"attribute and item reads over maps of different key orders", "t.txt",
       "{% for r in rows %}{{ r.b }}{% for k in keys %}{{ r[k] }}{% endfor %}{{ r.get('a', '-') }};{% endfor %}",
       R"({"keys": ["a", "b", "cc"], "rows": [{"a": 1, "b": 2, "cc": 3}, {"cc": 4, "b": 5}, {"b": 6, "a": 7}, {}, {"a": 8, "b": 9, "cc": 0}]})",
       "21231;554-;6767;-;98908;"},

      // ---- include / import
      {"include passes the context",
       "t.html",
       "{% for i in [1, 2] %}{% include 'row.html' %}{% endfor %}",
       R"({"name": "<n>"})",
       "<li>1 &lt;n&gt;</li><li>2 &lt;n&gt;</li>",
       0,
       {{"row.html", "<li>{{ i }} {{ name }}</li>"}}},
      {"include ignore missing", "t.txt", "a{% include 'none.txt' ignore missing %}b", "{}", "ab"},
      {"include of a missing template fails", "t.txt", "\n{% include 'none.txt' %}", "{}", "!2:none.txt"},
      {"include picks the first existing of a list",
       "t.txt",
       "{% include ['no.txt', 'yes.txt'] %}",
       "{}",
       "yes",
       0,
       {{"yes.txt", "yes"}}},
      {"include without context",
       "t.txt",
       "{% set x = 1 %}{% include 'x.txt' without context %}",
       "{}",
       "[]",
       0,
       {{"x.txt", "[{{ x }}]"}}},
      {"import as",
       "t.html",
       "{% import 'macros.html' as f %}{{ f.field('q', '<v>') }}{{ f.shared }}",
       "{}",
       "<input type=\"text\" name=\"q\" value=\"&lt;v&gt;\">from macros",
       kTrim | kLstrip,
       {{"macros.html", kMacros}}},
      {"from import with alias and call",
       "t.html",
       "{% from 'macros.html' import card, field as fld %}{% call card('T') %}{{ fld('a', type='hidden') }}{% endcall "
       "%}",
       "{}",
       "<div class=\"card\"><h2>T</h2><input type=\"hidden\" name=\"a\" value=\"\"></div>",
       0,
       {{"macros.html", kMacros}}},
      {"imports do not see the page",
       "t.txt",
       "{% import 'm.txt' as m %}[{{ m.show() }}]",
       R"({"x": 1})",
       "[]",
       0,
       {{"m.txt", "{% macro show() %}{{ x }}{% endmacro %}"}}},
      {"import with context sees the page",
       "t.txt",
       "{% import 'm.txt' as m with context %}[{{ m.show() }}]",
       R"({"x": 1})",
       "[1]",
       0,
       {{"m.txt", "{% macro show() %}{{ x }}{% endmacro %}"}}},

      // ---- inheritance
      {"three levels of inheritance with super",
       "page.html",
       "{% extends 'section.html' %}{% block nav %}{{ super() }} &gt; {{ here }}{% endblock %}{% block foot %}{{ "
       "super() }}!{% endblock %}ignored",
       R"({"section": "Docs", "here": "<p>", "year": 2026})",
       "<html><title>Docs - Site</title>\n<body><nav>home &gt; &lt;p&gt;</nav></body>\n(c) 2026!</html>",
       0,
       {{"layout.html", kLayout}, {"section.html", kSection}}},
      {"extends takes an expression",
       "t.html",
       "{% extends layout %}{% block body %}B{% endblock %}",
       R"({"layout": "layout.html", "year": 1})",
       "<html><title>Site</title>\n<body>B</body>\n(c) 1</html>",
       0,
       {{"layout.html", kLayout}}},
      {"child top level sets reach the blocks",
       "t.txt",
       "{% extends 'base.txt' %}{% set who = 'child' %}{% block b %}{{ who }}{% endblock %}",
       "{}",
       "<child>",
       0,
       {{"base.txt", "<{% block b %}{% endblock %}>"}}},
      {"scoped block sees the loop", "t.txt",
       "{% for i in [1, 2] %}{% block b scoped %}{{ i }}{% endblock %}{% endfor %}", "{}", "12"},
      {"unscoped block does not see the loop", "t.txt",
       "{% for i in [1, 2] %}{% block b %}[{{ i }}]{% endblock %}{% endfor %}", "{}", "[][]"},
      {"block defined twice fails", "t.txt", "{% block a %}{% endblock %}\n{% block a %}{% endblock %}", "{}",
       "!2:defined twice"},
      {"extending twice fails",
       "t.txt",
       "{% extends 'a.txt' %}{% extends 'a.txt' %}",
       "{}",
       "!1:extended multiple times",
       0,
       {{"a.txt", "a"}}},

      // ---- filter blocks and filters
      {"filter block", "t.txt", "{% filter upper|replace('A', '4') %}abc {{ x }}{% endfilter %}", R"({"x": "a"})",
       "4BC 4"},
      {"string filters", "t.txt",
       "{{ 'hello world'|capitalize }}|{{ 'x'|center(5) }}|{{ 'HeLLo'|lower }}|{{ 'a-b c'|title }}|{{ '  t  '|trim "
       "}}|{{ 'xtx'|trim('x') }}|{{ 'aaa'|replace('a', 'b', 2) }}|{{ 'hi'|upper }}",
       "{}", "Hello world|  x  |hello|A-B C|t|t|bba|HI"},
      {"truncate and wordcount", "t.txt",
       "{{ 'foo bar baz qux'|truncate(9) }}|{{ 'foo bar baz qux'|truncate(9, true) }}|{{ 'foo bar baz'|truncate(9, "
       "leeway=0) }}|{{ 'short'|truncate(3, end='', leeway=0) }}|{{ 'one two, three'|wordcount }}",
       "{}", "foo...|foo ba...|foo...|sho|3"},
      {"indent", "t.txt",
       "{{ 'a\nb\n\nc'|indent(2) }}|{{ 'a\nb'|indent('>', first=true) }}|{{ 'a\n\nb'|indent(1, blank=true) }}", "{}",
       "a\n  b\n\n  c|>a\n>b|a\n \n b"},
      {"number filters", "t.txt",
       "{{ -3|abs }} {{ '3.7'|float }} {{ 'x'|float }} {{ '42'|int }} {{ '4.9'|int }} {{ 'x'|int(7) }} {{ "
       "'ff'|int(base=16) }} {{ 2.5|round }} {{ 3.14159|round(2) }} {{ 2.1|round(0, 'ceil') }} {{ "
       "2.9|round(method='floor') }} {{ 5|round }}",
       "{}", "3 3.7 0.0 42 4 7 255 2.0 3.14 3.0 2.0 5"},
      {"filesizeformat", "t.txt",
       "{{ 1|filesizeformat }} {{ 300|filesizeformat }} {{ 1500|filesizeformat }} {{ 2048|filesizeformat(true) }} {{ "
       "3000000000|filesizeformat }}",
       "{}", "1 Byte 300 Bytes 1.5 kB 2.0 KiB 3.0 GB"},
      {"sequence filters", "t.txt",
       "{{ l|first }} {{ l|last }} {{ l|length }} {{ l|count }} {{ l|sum }} {{ l|max }} {{ l|min }} {{ l|reverse|list "
       "}} {{ l|sort }} {{ l|sort(reverse=true) }} {{ l|unique|list }} {{ 'ab'|list }}",
       R"({"l": [3, 1, 2, 3]})", "3 3 4 4 9 3 1 [3, 2, 1, 3] [1, 2, 3, 3] [3, 3, 2, 1] [3, 1, 2] ['a', 'b']"},
      {"case handling of sort and unique", "t.txt",
       "{{ w|sort }} {{ w|sort(case_sensitive=true) }} {{ w|unique|list }} {{ w|max }} {{ w|min(case_sensitive=true) "
       "}}",
       R"({"w": ["b", "A", "a", "C"]})", "['A', 'a', 'b', 'C'] ['A', 'C', 'a', 'b'] ['b', 'A', 'C'] C A"},
      {"attribute filters", "t.txt",
       "{{ rows|map(attribute='n')|list }} {{ rows|sum(attribute='q') }} {{ "
       "rows|sort(attribute='q')|map(attribute='n')|join(',') }} {{ rows|selectattr('ok')|map(attribute='n')|list }} "
       "{{ rows|rejectattr('q', 'gt', 1)|map(attribute='n')|list }} {{ rows|max(attribute='q') }} {{ "
       "rows|map(attribute='x', default='-')|join }}",
       R"({"rows": [{"n": "a", "q": 2, "ok": true}, {"n": "b", "q": 1, "ok": false}, {"n": "c", "q": 3, "ok": 1}]})",
       "['a', 'b', 'c'] 6 b,a,c ['a', 'c'] ['b'] {'n': 'c', 'q': 3, 'ok': 1} ---"},
      {"sort by several attributes", "t.txt", "{{ rows|sort(attribute='a,b')|map(attribute='id')|join }}",
       R"({"rows": [{"id": 1, "a": 2, "b": 1}, {"id": 2, "a": 1, "b": 2}, {"id": 3, "a": 1, "b": 1}]})", "321"},
      {"select reject map with filters", "t.txt",
       "{{ [1, 2, 3, 4]|select('odd')|list }} {{ [1, 2, 3, 4]|reject('divisibleby', 2)|list }} {{ [0, 1, "
       "'']|select|list }} {{ ['a', 'b']|map('upper')|list }} {{ [1.26]|map('round', 1)|list }}",
       "{}", "[1, 3] [1, 3] [1] ['A', 'B'] [1.3]"},
      {"groupby", "t.txt",
       "{% for g in rows|groupby('city') %}{{ g.grouper }}:{{ g.list|map(attribute='n')|join(',') }};{% endfor %}{% "
       "for city, items in rows|groupby('city') %}{{ city }}{{ items|length }}{% endfor %}",
       R"({"rows": [{"n": 1, "city": "b"}, {"n": 2, "city": "a"}, {"n": 3, "city": "b"}]})", "a:2;b:1,3;a1b2"},
      {"dictsort and items", "t.txt",
       "{{ d|dictsort }} {{ d|dictsort(reverse=true) }} {{ d|dictsort(by='value') }} {{ d|items|list }}",
       R"({"d": {"b": 1, "a": 3, "C": 2}})",
       "[('a', 3), ('b', 1), ('C', 2)] [('C', 2), ('b', 1), ('a', 3)] [('b', 1), ('C', 2), ('a', 3)] [('b', 1), ('a', "
       "3), ('C', 2)]"},
      {"batch and slice", "t.txt",
       "{{ range(5)|batch(2)|list }} {{ range(5)|batch(2, 'x')|list }} {{ range(5)|slice(2)|list }} {{ "
       "range(4)|slice(3, 0)|list }}",
       "{}", "[[0, 1], [2, 3], [4]] [[0, 1], [2, 3], [4, 'x']] [[0, 1, 2], [3, 4]] [[0, 1], [2, 0], [3, 0]]"},
      {"join with attribute", "t.txt", "{{ rows|join(', ', attribute='n') }}", R"({"rows": [{"n": 1}, {"n": 2}]})",
       "1, 2"},
      {"format filter", "t.txt", "{{ '%s=%0.2f'|format('x', 1.005) }} {{ '%(a)s'|format(a=1) }}", "{}", "x=1.00 1"},
      {"string attr list filters", "t.txt",
       "{{ 3|string ~ 'x' }} {{ d|attr('get') is callable }} {{ d|attr('k') is defined }}", R"({"d": {"k": 1}})",
       "3x True False"},
      {"striptags", "t.txt", "{{ '<p>a <b>b</b>\n  c &amp; d<!-- x --></p>'|striptags }}", "{}", "a b c & d"},
      {"tojson is html safe", "t.html", "{{ d|tojson }} <x data-v='{{ s|tojson }}'>",
       R"({"d": {"b": [1, 2.5], "a": null}, "s": "<'&>"})",
       "{\"a\": null, \"b\": [1, 2.5]} <x data-v='\"\\u003c\\u0027\\u0026\\u003e\"'>"},
      {"urlencode", "t.txt",
       "{{ 'a b/c?d=é'|urlencode }} {{ {'q': 'x y', 'n': 1}|urlencode }} {{ [('a', '&')]|urlencode }}", "{}",
       "a%20b/c%3Fd%3D%C3%A9 q=x+y&n=1 a=%26"},
      {"xmlattr", "t.html", "<input{{ {'name': 'q', 'value': '<\">', 'skip': none}|xmlattr }}>", "{}",
       "<input name=\"q\" value=\"&lt;&#34;&gt;\">"},
      {"unknown filter fails where it is used", "t.txt", "ok\n{{ x|nosuch }}", "{}", "!2:No filter named 'nosuch'"},
      {"unknown test fails where it is used", "t.txt", "{{ x is nosuch }}", "{}", "!1:No test named 'nosuch'"},
      {"unknown filter refuses the template where it would always run", "t.txt",
       "{% macro m() %}{{ a|nosuch }}{% endmacro %}ok", "{}", "!1:No filter named 'nosuch'."},
      {"unknown test refuses the template where it would always run", "t.txt",
       "{% for a in [] %}\n{{ a is nosuch }}{% endfor %}ok", "{}", "!2:No test named 'nosuch'."},
      {"an own place inside a branch refuses unknown names", "t.txt",
       "{% if x %}{% for a in [] %}{{ a|nosuch }}{% endfor %}{% endif %}ok", "{}", "!1:No filter named 'nosuch'."},
      {"a set block inside a branch is a place of its own", "t.txt",
       "{% if false %}{% set y %}{{ a|nosuch }}{% endset %}{% endif %}", "{}", "!1:No filter named 'nosuch'."},
      {"unknown names in branches fail when they run", "t.txt",
       "{% if x %}{% elif y|nosuch %}{% else %}{{ z is nosuch }}{% endif %}|{{ (a|nosuch) if false else 1 }}|{{ false "
       "and a|nosuch }}|{{ true or a is nosuch }}|{{ not true and a|nosuch }}{{ [] and a|nosuch }}|{% macro m() %}{% "
       "if a %}{{ a|nosuch }}{% endif %}{% endmacro %}",
       R"({"x": 1})", "|1|False|True|False[]|"},
      {"unknown filter in a branch that runs", "t.txt", "{{ 1 if a|nosuch else 2 }}", "{}",
       "!1:No filter named 'nosuch' found."},
      {"unknown test in the iterable of a loop in a branch", "t.txt",
       "{% if true %}{% for a in (b is nosuch) %}{% endfor %}{% endif %}", "{}", "!1:No test named 'nosuch' found."},
      {"unknown filter or test in a branch that never runs", "t.txt",
       "{% if false %}{{ x|nofilter }}{{ x is notest }}{% endif %}{% filter upper %}ok{% endfilter %}", "{}", "OK"},
      {"unknown filter of a filter block fails when it runs", "t.txt", "a\n{% filter nofilter %}x{% endfilter %}", "{}",
       "!2:No filter named 'nofilter'"},

      // ---- values as Jinja2 has them
      {"integer keys stay integers", "t.txt", "{% set m = {1: 'one'} %}{{ m }} [{{ m[x] }}] {{ x in m }}",
       R"({"x": 1})", "{1: 'one'} [one] True"},
      {"keys of several kinds", "t.txt",
       "{% set m = {'1': 'a', 1: 'b', none: 'n', 2.5: 'f', (1, 'x'): 't'} %}{{ m }}|{{ m['1'] }}{{ m[1] }}{{ m[1.0] }}"
       "{{ m[true] }}{{ m[none] }}{{ m.get(2.5) }}{{ m[(1, 'x')] }}{{ m.1 }}|{{ m|list }}|{{ m.keys()|list }}|"
       "{{ '1' in m }}{{ 2 in m }}",
       "{}",
       "{'1': 'a', 1: 'b', None: 'n', 2.5: 'f', (1, 'x'): 't'}|abbbnftb|['1', 1, None, 2.5, (1, 'x')]|['1', 1, None, "
       "2.5, (1, 'x')]|TrueFalse"},
      {"integer keys through filters", "t.txt",
       "{% set m = {2: 'b', 1: 'a'} %}{{ m|dictsort }} {{ m|items|list }} {{ m|tojson }} {{ dict(m) }} "
       "{% for k, v in m.items() %}{{ k + 1 }}{{ v }}{% endfor %} {{ m|urlencode }}",
       "{}", "[(1, 'a'), (2, 'b')] [(2, 'b'), (1, 'a')] {\"1\": \"a\", \"2\": \"b\"} {2: 'b', 1: 'a'} 3b2a 2=b&1=a"},
      {"a list cannot be a key", "t.txt", "{{ {[1]: 2} }}", "{}", "!1:unhashable type: 'list'"},
      {"keyword names must be text", "t.txt", "{{ dict(**{1: 2}) }}", "{}", "!1:keywords must be strings"},
      {"an integer attribute after an integer attribute", "t.txt", "{{ m.0.1 }} {{ m.0 .0 }} {{ m[0].1 }} {{ 1.5 }}",
       R"({"m": [[7, 8]]})", "8 7 8 1.5"},
      {"list methods that change the list", "t.txt",
       "{% set l = [1, 2] %}{% if l.append(3) %}{% endif %}{{ l.pop() }}{{ l }}|{% set l = [1, 2, 3] %}{{ l.pop(0) }}"
       "{{ l.extend([4, 5]) }}{{ l.insert(0, 9) }}{{ l.remove(4) }}{{ l.index(5) }}{{ l.count(2) }}"
       "{% set c = l.copy() %}{{ c.append(0) }}{{ c }}{{ l }}{{ l.pop(-2) }}",
       "{}", "3[1, 2]|1NoneNoneNone31None[9, 2, 3, 5, 0][9, 2, 3, 5]3"},
      {"list methods change a list the context holds", "t.txt",
       "{% set _ = rows.append(3) %}{{ rows }}{% set _ = rows.pop() %}{{ rows }}", R"({"rows": [1, 2]})",
       "[1, 2, 3][1, 2]"},
      {"pop from an empty list", "t.txt", "{{ [].pop() }}", "{}", "!1:pop from empty list"},
      {"remove what is not there", "t.txt", "{{ [1].remove(2) }}", "{}", "!1:not in list"},
      {"tuples have no append", "t.txt", "{{ (1, 2).append(3) }}", "{}", "!1:no attribute 'append'"},
      {"integers past 64 bits from int", "t.txt", "{{ '12345678901234567890'|int }}", "{}", "!1:too large",
       kRefusedHere},
      {"integers past 64 bits from a power", "t.txt", "{{ 10 ** 20 }}", "{}", "!1:too large", kRefusedHere},
      {"integers past 64 bits are not floats", "t.txt", "{{ (10 ** 20) is integer }}", "{}", "!1:too large",
       kRefusedHere},
      {"integers past 64 bits from a sum", "t.txt", "{{ 9223372036854775807 + 1 }}", "{}", "!1:too large",
       kRefusedHere},
      {"integer literals past 64 bits", "t.txt", "{{ 12345678901234567890 }}", "{}", "!1:too large", kRefusedHere},
      {"floats past 64 bits through int", "t.txt", "{{ 1e19|int }}", "{}",
       "!1:integer 10000000000000000000 is too large", kRefusedHere},
      {"integers up to 64 bits", "t.txt",
       "{{ 9223372036854775807 }} {{ 2 ** 62 }} {{ '-9223372036854775808'|int }} {{ 1e18|int }} {{ 'nan'|float|int "
       "}}",
       "{}", "9223372036854775807 4611686018427387904 -9223372036854775808 1000000000000000000 0"},
      {"infinity is no integer", "t.txt", "{{ 'inf'|float|int }}", "{}", "!1:infinity"},
      {"random and forceescape", "t.html",
       "{{ [5]|random }}{{ 'a'|random }}{{ []|random is undefined }}{{ [1, 2, 3]|random in [1, 2, 3] }}|"
       "{{ '<a>'|forceescape }}{{ ('<a>'|safe)|forceescape }}",
       "{}", "5aTrueTrue|&lt;a&gt;&lt;a&gt;"},
      {"form feed NEL and line separator are text", "t.txt", "a\fb\u0085c\u2028d{{ 'e\u2028f' }}\r\ng\rh", "{}",
       "a\fb\u0085c\u2028de\u2028f\ng\nh"},
      {"names are Python identifiers", "t.txt", "{{ \u00e9t\u00e9 }} {{ _x1 }}", R"({"\u00e9t\u00e9": 1, "_x1": 2})",
       "1 2"},
      {"names take the characters kept for compatibility", "t.txt",
       "{{ \u1885 }}{{ \u1886 }}{{ \u2118 }}{{ \u212e }}{{ a\u00b7 }}|{% set \u2118 = 5 %}{{ \u2118 }}",
       R"({"\u1885": 1, "\u1886": 2, "a\u00b7": 3})", "123|5"},
      {"a name does not start with a middle dot or a sound mark", "t.txt", "{{ \u00b7a }}", "{}", "!1:unexpected char"},
      {"a name ends before a sound mark", "t.txt", "{{ a\u309b }}", "{}", "!1:unexpected char"},

      // ---- filters over None and undefined, as Jinja2 has them
      {"None through filters that take it", "t.txt",
       "{{ x|map(attribute='name')|join(',') }}|{{ x|select|list }}|{{ x|reject|list }}|{{ x|selectattr('x')|list "
       "}}|{{ x|rejectattr('x')|list }}|{{ x|wordcount }}|{{ x|string }}|{{ x|tojson }}|{{ x|trim }}|{{ x|upper "
       "}}|{{ x|lower }}|{{ x|default('d') }}|{{ x|int }}|{{ x|float }}|{{ x|striptags }}|{{ x|urlencode }}|{{ "
       "x|title }}|{{ x|capitalize }}|{{ x|center(6) }}|{{ x|e }}|{{ x|safe }}|{{ x|format }}|{{ x|replace('o', "
       "'0') }}|{{ x|forceescape }}|{{ x|attr('x') }}",
       R"({"x": null})",
       "|[]|[]|[]|[]|1|None|null|None|NONE|none|None|0|0.0|None|None|None|None| None "
       "|None|None|None|N0ne|None|"},
      {"undefined through filters that take it", "t.txt",
       "{{ y|map(attribute='name')|list }}|{{ y|select|list }}|{{ y|reject|list }}|{{ y|selectattr('x')|list }}|{{ "
       "y|rejectattr('x')|list }}|{{ y|join(',') }}|{{ y|sum }}|{{ y|sort }}|{{ y|unique|list }}|{{ y|groupby('x') "
       "}}|{{ y|list }}|{{ y|first }}|{{ y|last }}|{{ y|length }}|{{ y|count }}|{{ y|batch(2)|list }}|{{ "
       "y|slice(2)|list }}|{{ y|items|list }}|{{ y|max }}|{{ y|min }}|{{ y|reverse|list }}|{{ y|random }}|{{ "
       "y|wordcount }}|{{ y|string }}|{{ y|trim }}|{{ y|upper }}|{{ y|default('d') }}|{{ y|truncate(3) }}|{{ "
       "y|striptags }}|{{ y|urlencode }}|{{ y|title }}|{{ y|capitalize }}|{{ y|center(6) }}|{{ y|e }}|{{ y|safe "
       "}}|{{ y|format }}|{{ y|replace('o', '0') }}|{{ y|forceescape }}",
       "{}", "[]|[]|[]|[]|[]||0|[]|[]|[]|[]|||0|0|[]|[[], []]|[]|||[]||0||||d||||||      |||||"},

      // ---- blocks, macros and raw as Jinja2 has them
      {"scoped blocks see the loop",
       "child.txt",
       "{% extends 'base.txt' %}{% block item %}{{ item }}{{ loop.index }}{% endblock %}",
       R"({"seq": [0, 1, 2]})",
       "[01][12][23]",
       0,
       {{"base.txt", "{% for item in seq %}[{% block item scoped %}{% endblock %}]{% endfor %}"}}},
      {"super in a scoped block sees the loop",
       "child.txt",
       "{% extends 'base.txt' %}{% block item %}{{ super() }}{{ item }}{% endblock %}",
       R"({"seq": [0, 1]})",
       "[<0>0][<1>1]",
       0,
       {{"base.txt", "{% for item in seq %}[{% block item scoped %}<{{ item }}>{% endblock %}]{% endfor %}"}}},
      {"scoped and required",
       "child.txt",
       "{% extends 'base.txt' %}{% block item %}{{ item }}{% endblock %}",
       R"({"seq": [0, 1]})",
       "[0][1]",
       0,
       {{"base.txt", "{% for item in seq %}[{% block item scoped required %}{% endblock %}]{% endfor %}"}}},
      {"a block is scoped where it stands",
       "child.txt",
       "{% extends 'base.txt' %}{% block item scoped %}{{ item }}{% endblock %}",
       R"({"seq": [0, 1]})",
       "[][]",
       0,
       {{"base.txt", "{% for item in seq %}[{% block item %}{% endblock %}]{% endfor %}"}}},
      {"required block left empty", "t.txt", "a\n{% block x required %} {# note #} {% endblock %}", "{}",
       "!2:Required block 'x' not found"},
      {"raw with trim blocks keeps the newline after raw", "t.txt", "bar\n{% raw %}\n  {{baz}}\n{% endraw %}\nfoo",
       "{}", "bar\n\n  {{baz}}\nfoo", kTrim | kLstrip},
      {"minus trims any white space", "t.txt",
       "a\u00a0\u2028 {%- if true -%} \u00a0\u2028b{% endif %}|c\u00a0 {{- 1 -}} \u00a0d\n\u3000 {% if true %}e{% "
       "endif %}",
       "{}", "ab|c1d\ne", kLstrip},
      {"an include in a loop sees loop only when the loop names it",
       "t.txt",
       "{% for x in [1, 2] %}{% include 'inc.txt' %}{% endfor %}",
       "{}",
       "!1:'loop' is undefined",
       0,
       {{"inc.txt", "{{ x }}{{ loop.index }}"}}},
      {"an include sees the caller's locals over its variables, and its own sets over both",
       "t.txt",
       "{% set a = 'var' %}{% set b = 'var' %}{% for a in ['loop'] %}{% include 'i1.txt' %}{% endfor %}",
       "{}",
       "loop,var;loop,own,inner",
       0,
       {{"i1.txt", "{{ a }},{{ b }};{% set b = 'own' %}{% for c in ['inner'] %}{% include 'i2.txt' %}{% endfor %}"},
        {"i2.txt", "{{ a }},{{ b }},{{ c }}"}}},
      {"a loop handed on whole still cycles", "t.txt",
       "{% macro f(l) %}{{ l.cycle('a', 'b') }}{{ l.index }}{% endmacro %}{% for x in [1, 2] %}{{ f(loop) }}{% endfor "
       "%}",
       "{}", "a1b2"},
      {"raw with a minus trims", "t.txt", "{% raw -%}\n  x{% endraw +%}\ny", "{}", "x\ny", kTrim},
      {"caller as a parameter with a default", "t.txt",
       "{% macro x(caller=none) %}[{{ caller() if caller }}]{% endmacro %}{% call x() %}aha!{% endcall %}{{ x() }}",
       "{}", "[aha!][]"},

      // ---- what Jinja2 refuses
      {"loop as a for target", "t.txt", "{% for loop in seq %}{% endfor %}", R"({"seq": [1]})",
       "!1:special loop variable"},
      {"loop inside a for target tuple", "t.txt", "{% for a, loop in seq %}{% endfor %}", R"({"seq": []})",
       "!1:special loop variable"},
      {"assigning to a constant", "t.txt", "{% set true = 42 %}", "{}", "!1:can't assign to 'const'"},
      {"constant as a loop target", "t.txt", "{% for none in seq %}{% endfor %}", R"({"seq": []})",
       "!1:can't assign to 'const'"},
      {"characters a name cannot have", "t.txt", "{{ \U0001F40Da }}", "{}", "!1:unexpected char"},
      {"from import of nothing", "t.txt", "{% from 'm' import %}", "{}", "!1:expected token"},
      {"from import with a trailing comma", "t.txt", "{% from 'foo' import bar, %}", "{}", "!1:expected token"},
      {"positional after star arguments", "t.txt", "{{ foo(*foo, bar) }}", "{}", "!1:invalid syntax"},
      {"keyword after double star arguments", "t.txt", "{{ foo(**foo, bar=1) }}", "{}", "!1:invalid syntax"},
      {"two star arguments", "t.txt", "{{ foo(*a, *b) }}", "{}", "!1:invalid syntax"},
      {"raw with a plus is no raw", "t.txt", "{% raw +%}x{% endraw %}", "{}", "!1:unknown tag 'raw'"},
      {"caller as a parameter without a default", "t.txt",
       "{% macro x(caller) %}[{{ caller() }}]{% endmacro %}{% call x() %}aha!{% endcall %}", "{}",
       "!1:special \"caller\" argument"},
      {"required block with content", "t.txt", "{% block x required %}data{% endblock %}", "{}",
       "!1:Required blocks can only contain comments or whitespace"},
      {"required after scoped only", "t.txt", "{% block x required scoped %}{% endblock %}", "{}", "!1:expected token"},
      {"include of a list names every template", "t.txt", "{% include ['a', 'b'] %}", "{}",
       "!1:none of the templates given were found: a, b"},

      // ---- whitespace control
      {"dash trims around tags", "t.txt", "a  \n  {%- if true -%}  \n  b  \n  {%- endif -%}  \n  c", "{}", "abc"},
      {"dash on expressions", "t.txt", "a  {{- 1 -}}  b", "{}", "a1b"},
      {"one trailing newline is dropped", "t.txt", "line\n\n", "{}", "line\n"},
      {"keep trailing newline", "t.txt", "line\n", "{}", "line\n", kKeepNewline},
      {"windows newlines are normalised", "t.txt", "a\r\nb\r\n", "{}", "a\nb"},
      {"without trim blocks the newline stays", "t.txt", "{% if true %}\nx\n{% endif %}\ny", "{}", "\nx\n\ny"},
      {"trim blocks", "t.txt", "{% if true %}\nx\n{% endif %}\ny{# c #}\nz", "{}", "x\nyz", kTrim},
      {"lstrip blocks", "t.txt", "<ul>\n    {% for i in [1, 2] %}\n    <li>{{ i }}</li>\n    {% endfor %}\n</ul>", "{}",
       "<ul>\n    <li>1</li>\n    <li>2</li>\n</ul>", kTrim | kLstrip},
      {"lstrip leaves expressions and text alone", "t.txt", "  {{ 1 }}\n  x {% if true %}y{% endif %}", "{}",
       "  1\n  x y", kLstrip},
      {"plus disables lstrip", "t.txt", "  {%+ if true %}x{% endif %}", "{}", "  x", kLstrip},
      {"plus disables trim", "t.txt", "{% if true +%}\nx{% endif %}", "{}", "\nx", kTrim},
      {"lstrip at the start of the template", "t.txt", "   {% if true %}x{% endif %}", "{}", "x", kLstrip},
      {"raw with whitespace control", "t.txt", "a {%- raw -%} {{ x }} {%- endraw -%} b", "{}", "a{{ x }}b"},

      // ---- syntax errors
      {"unclosed block names the line", "t.txt", "{% for x in y %}\n\nx", "{}", "!3:endfor"},
      {"unknown tag", "t.txt", "ok\n{% frobnicate %}", "{}", "!2:unknown tag 'frobnicate'"},
      {"unclosed expression", "t.txt", "a\n{{ 1 + }}", "{}", "!2:unexpected"},
      {"unclosed comment", "t.txt", "a\n{# never", "{}", "!2:comment"},
      {"division by zero", "t.txt", "x\n\n\n{{ 1 // 0 }}", "{}", "!4:division"},
      {"unorderable comparison", "t.txt", "{{ 1 < 'a' }}", "{}", "!1:not supported"},
  };
}

}  // namespace

// Filters that refuse None as Jinja2 does (it is not a sequence, nor a
// number), and those that refuse undefined.
void add_refusals(std::vector<Case>& all) {
  for (const char* f : {"join(',')", "sum",        "sort",        "unique|list", "groupby('x')",   "list",
                        "first",     "last",       "length",      "count",       "batch(2)|list",  "slice(2)|list",
                        "dictsort",  "items|list", "max",         "min",         "reverse",        "random",
                        "abs",       "round",      "truncate(3)", "indent",      "filesizeformat", "xmlattr"})
    all.push_back(
        {std::string("None refused by ") + f, "t.txt", std::string("{{ x|") + f + " }}", R"({"x": null})", "!1:"});
  // Here the context is empty, so y is undefined rather than None, and the two lists differ on
  // purpose. dictsort, abs, round, indent, filesizeformat and xmlattr refuse both. tojson, int,
  // float and attr('x') stand only here, since the table has None going through them as null, 0,
  // 0.0 and empty text. Names found only in the list above, such as sum or truncate(3), take
  // undefined as something empty: the table expects 0 and empty text. A filter that changes sides
  // has to move between these lists and the two long table cases that chain filters over None and
  // undefined.
  for (const char* f :
       {"dictsort", "tojson", "abs", "int", "float", "round", "indent", "filesizeformat", "xmlattr", "attr('x')"})
    all.push_back({std::string("undefined refused by ") + f, "t.txt", std::string("{{ y|") + f + " }}", "{}", "!1:"});
}

// Hands out the complete list by reference, without copying its many strings. The list lives until
// the program shuts down, so a reference or an index taken from it stays good between calls.
// Building on first use rather than at namespace scope means another source file's static
// initialiser can ask for the cases before this file's own statics would have been set up. Neither
// build() nor add_refusals() may call this function, because entering the initialiser again while
// it is still running is undefined behaviour.
const std::vector<Case>& cases() {
  // The lambda is called on the spot, which lets the list be put together in several statements
  // and still end up const. The language runs this initialiser once, and threads that arrive in
  // the meantime wait for it to finish. Should it throw, for instance when memory runs out, the
  // static counts as not yet built and the next call starts over.
  static const std::vector<Case> all = [] {
    // The copy has to be non-const, since add_refusals appends to it in place. Elements of a
    // braced list are const, so build() copies each row into its vector; that cost is paid a
    // single time because of the static.
    std::vector<Case> c = build();
    // Runs after build() so the handwritten cases keep their positions from 0 and the generated
    // ones form the tail: 24 for None, then 10 for undefined. A test that reports cases by index
    // therefore keeps its numbers for the table when a filter name is added to either list.
    add_refusals(c);
    // Returning the local by name moves the vector or builds it directly in the static, so the
    // cases aren't copied a second time.
    return c;
  }();
  // Each call gives the same object, and const keeps one test from altering what the next one
  // reads.
  return all;
}

}  // namespace kr::tmpl::testing
