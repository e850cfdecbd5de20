/*
 * Builds one complete HTML page per interface language when TFaq is constructed and afterwards
 * only looks pages up. For each language the constructor reads a text from the compiled-in
 * resources, sorts its lines into title, intro, questions and answers, and stores the finished
 * page in FPages. Page never builds anything; it picks a stored page and falls back to English.
 */
#include "Faq.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include "Answers.h"

// The FAQ texts are compiled into this library; a static library's resources are registered
// by hand (outside any namespace, as the macro requires).
static void InitFaqResources() {
    // Must run before the first ":/service/..." path is opened; otherwise QFile finds no such
    // resource and no page is built.
    Q_INIT_RESOURCE(vt_service_resources);
}

namespace service {

namespace {

QString Html(const QString &text) {
    return text.toHtmlEscaped();
}

// A language missing from the table gets "en", so the lang attributes are never empty.
const char *kIsoCode(const std::string &lang) {
    static const std::map<std::string, const char *> codes = {{"english", "en"}, {"russian", "ru"}, {"ukrainian", "uk"},
                                                              {"french", "fr"},  {"spanish", "es"}, {"german", "de"},
                                                              {"slovak", "sk"}};
    auto it = codes.find(lang);
    return it == codes.end() ? "en" : it->second;
}

}  // namespace

TFaq::TFaq() {
    InitFaqResources();
    for (const auto &lang : Languages()) {
        QFile f(QString(":/service/faq/%1.txt").arg(QString::fromStdString(lang)));
        // A language without a text gets no entry in FPages, which is what Has reports and what
        // sends Page to English.
        if (!f.open(QIODevice::ReadOnly)) continue;
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        QString title, intro, body, links;
        int n = 0;
        for (const QString &raw : lines) {
            QString line = raw.trimmed();
            if (line.isEmpty()) continue;
            if (line.startsWith("title:")) {
                title = line.mid(6).trimmed();
            } else if (line.startsWith("intro:")) {
                intro = line.mid(6).trimmed();
            } else if (line.startsWith("# ")) {
                // One counter numbers both the link and the heading, so the third question is
                // linked as "#q3" and carries id "q3".
                ++n;
                links += QString("<li><a href=\"#q%1\">%2</a></li>\n").arg(n).arg(Html(line.mid(2)));
                body += QString("<h2 id=\"q%1\">%2</h2>\n").arg(n).arg(Html(line.mid(2)));
            } else {
                body += "<p>" + Html(line) + "</p>\n";
            }
        }
        QString languages;
        for (const auto &other : Languages())
            languages += QString("<a href=\"faq.php?lang=%1\" hreflang=\"%2\">%3</a> ")
                             .arg(QString::fromStdString(other), kIsoCode(other), kIsoCode(other));
        // All values go into a single arg call, which replaces the markers in one pass, so a "%1"
        // inside a question or answer stays as text.
        QString page = QString(
                           "<!DOCTYPE html>\n<html lang=\"%1\">\n<head>\n<meta charset=\"utf-8\">\n"
                           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                           "<title>%2</title>\n<style>body{font-family:sans-serif;max-width:46em;margin:2em "
                           "auto;padding:0 1em;line-height:1.5}h2{font-size:1.15em;margin-top:1.6em}</style>\n"
                           "</head>\n<body>\n<nav>%3</nav>\n<h1>%2</h1>\n<p>%4</p>\n<ul>\n%5</ul>\n%6</body>\n"
                           "</html>\n")
                           .arg(kIsoCode(lang), Html(title), languages, Html(intro), links, body);
        FPages[lang] = page.toStdString();
    }
}

// The reference points into FPages, or at the static fallback when not even English was loaded; it
// stays valid as long as the TFaq object, because FPages is filled only in the constructor.
const std::string &TFaq::Page(const std::string &lang) const {
    static const std::string none = "<!DOCTYPE html><title>FAQ</title>\n";
    auto it = FPages.find(LanguageOrEnglish(lang));
    if (it == FPages.end()) it = FPages.find("english");
    return it == FPages.end() ? none : it->second;
}

}  // namespace service
