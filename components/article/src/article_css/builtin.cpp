#include "wordmere/article/article_css.hpp"

namespace wordmere::article {

std::string_view builtin_article_stylesheet() {
    static constexpr std::string_view kText =
        // Each colour for a light page and for a dark one (the panel's colour scheme chooses);
        // the dark ones read at 5:1 or more on the dark article background.
        ".dsl-article {\n"
        "    --dsl-color: light-dark(#20734b, #5cc98f);\n"
        "    --dsl-muted: light-dark(#666, #aaa);\n"
        "    --dsl-stress: light-dark(#a53232, #ff8a8a);\n"
        "    line-height: 1.5;\n"
        "    overflow-wrap: anywhere;\n"
        "}\n"
        ".dsl-headword { font-size: 1.2em; font-weight: 700; margin-bottom: .5em; }\n"
        ".dsl-body { white-space: pre-wrap; }\n"
        ".dsl-indent { white-space: pre-wrap; }\n"
        ".dsl-indent-0 { margin-left: 0; }\n"
        ".dsl-indent-1 { margin-left: 1em; }\n"
        ".dsl-indent-2 { margin-left: 2em; }\n"
        ".dsl-indent-3 { margin-left: 3em; }\n"
        ".dsl-indent-4 { margin-left: 4em; }\n"
        ".dsl-indent-5 { margin-left: 5em; }\n"
        ".dsl-indent-6 { margin-left: 6em; }\n"
        ".dsl-indent-7 { margin-left: 7em; }\n"
        ".dsl-indent-8 { margin-left: 8em; }\n"
        ".dsl-indent-9 { margin-left: 9em; }\n"
        ".dsl-underline { text-decoration: underline; }\n"
        ".dsl-color { color: var(--dsl-color); }\n"
        ".dsl-comment { color: var(--dsl-muted); }\n"
        ".dsl-example { font-style: italic; }\n"
        ".dsl-transcription { font-family: serif; }\n"
        ".dsl-stress { color: var(--dsl-stress); }\n"
        ".dsl-optional { color: var(--dsl-muted); }\n"
        // In longhands: WebKitGTK drops a "text-decoration" shorthand that names a style.
        ".dsl-abbreviation { text-decoration-line: underline; text-decoration-style: dotted; }\n"
        ".dsl-image { display: inline-block; max-width: 100%; height: auto; vertical-align: "
        "middle; }\n"
        ".dsl-sound { display: inline-block; padding: .15em .4em; }\n"
        ".dsl-missing-resource { color: light-dark(#a53232, #ff8a8a); }\n";
    return kText;
}

}  // namespace wordmere::article
