/*
 * Measures SRT rendering and the conversation summary over a generated meeting of 10,000 lines.
 * conversation() builds the lines from a seeded generator: Spanish originals with English
 * translations, four speakers, rising timestamps, a few translations left pending and the last
 * line still unfinished. Each benchmark builds its lines once, outside the timed loop.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "ledger/ConversationSummary.h"
#include "ledger/TranscriptFormat.h"

namespace {

using namespace ondine;

struct Phrase {
    const char* spanish;
    const char* english;
};

// Pieces of a planning meeting, combined into varied sentences so that few
// lines repeat (a repeated line would be skipped early by the summary).
constexpr std::array<Phrase, 8> kSubjects{{{"El proveedor", "The supplier"},
                                           {"La sala", "The room"},
                                           {"El equipo de sonido", "The sound team"},
                                           {"Nuestra clienta", "Our client"},
                                           {"El ayuntamiento", "The town hall"},
                                           {"La imprenta", "The print shop"},
                                           {"El presupuesto", "The budget"},
                                           {"La agencia", "The agency"}}};
constexpr std::array<Phrase, 6> kStatements{{{"necesita", "needs"},
                                             {"confirmó", "confirmed"},
                                             {"cambió", "changed"},
                                             {"pidió", "asked for"},
                                             {"revisó", "reviewed"},
                                             {"aprobó", "approved"}}};
// 8 subjects, 6 verbs and 7 objects give 336 combinations, and an amount from 0 to 4999 on top
// makes identical lines rare.
constexpr std::array<Phrase, 7> kObjects{{{"las mesas del patio", "the patio tables"},
                                          {"el menú de la cena", "the dinner menu"},
                                          {"los carteles nuevos", "the new posters"},
                                          {"el horario del sábado", "the Saturday schedule"},
                                          {"la factura de marzo", "the March invoice"},
                                          {"las sillas plegables", "the folding chairs"},
                                          {"el contrato de alquiler", "the rental contract"}}};

std::vector<CaptionLine> conversation(std::size_t count) {
    // The fixed seed makes the text the same on every run, but line and speaker ids come from
    // Uuid::random and differ.
    std::mt19937 random(7);
    std::vector<ConversationParticipant> people;
    for (const char* name : {"Lucía", "Tomás", "Marta", "Speaker 4"}) {
        ConversationParticipant person;
        person.id = Uuid::random();
        person.name = name;
        // Clusters are numbered 1 to 4 in the order the names are listed.
        person.cluster = static_cast<int>(people.size()) + 1;
        people.push_back(person);
    }
    std::vector<CaptionLine> lines;
    lines.reserve(count);
    std::int64_t clock = 800;
    for (std::size_t i = 0; i < count; ++i) {
        // Every line draws from the generator in a fixed order. Adding, removing or reordering a
        // draw changes every later line of the conversation.
        const auto& subject = kSubjects[random() % kSubjects.size()];
        const auto& verb = kStatements[random() % kStatements.size()];
        const auto& object = kObjects[random() % kObjects.size()];
        const std::string amount = std::to_string(random() % 5000);
        CaptionLine line;
        line.id = Uuid::random();
        line.spokenLabel = "Spanish";
        line.targetLabel = "English";
        // Draw 0 of 10 makes a question, 1 makes an action item, and the other eight make a plain
        // statement.
        switch (random() % 10) {
            case 0:  // a question
                line.original = "\u00BF" + std::string(subject.spanish) + " " + verb.spanish + " " + object.spanish +
                                " por " + amount + " euros?";
                line.translated = "Has " + std::string(subject.english) + " " + verb.english + " " + object.english +
                                  " for " + amount + " euros?";
                break;
            case 1:  // an action item
                line.original = "Tenemos que revisar " + std::string(object.spanish) + " antes del " + amount + ".";
                line.translated = "We need to review " + std::string(object.english) + " before the " + amount + ".";
                break;
            default:
                line.original = std::string(subject.spanish) + " " + verb.spanish + " " + object.spanish + ", unos " +
                                amount + " euros en total.";
                line.translated = std::string(subject.english) + " " + verb.english + " " + object.english +
                                  ", about " + amount + " euros in all.";
        }
        line.isFinal = true;
        // About one line in twenty keeps its translation unfinished.
        line.translationFinal = random() % 20 != 0;  // a few translations still pending
        line.startMilliseconds = clock;
        // Each line lasts 1,500 to 5,499 ms and is followed by a gap of 0 to 899 ms. For example,
        // starting at 800 with draws of 2,000 and 300, the line spans 800 to 3,300 and the next
        // starts at 3,600.
        clock += 1'500 + static_cast<std::int64_t>(random() % 4'000);
        line.endMilliseconds = clock;
        clock += static_cast<std::int64_t>(random() % 900);
        line.speaker = people[random() % people.size()];
        lines.push_back(std::move(line));
    }
    // count must be at least one, since the last line is marked unfinished here.
    lines.back().isFinal = false;  // the line still being spoken
    return lines;
}

void BM_SrtTranscript(benchmark::State& state) {
    const auto lines = conversation(static_cast<std::size_t>(state.range(0)));
    // DoNotOptimize keeps the rendered text from being discarded as unused.
    for (auto _ : state) benchmark::DoNotOptimize(render(TranscriptFormat::srt, lines, true));
}
BENCHMARK(BM_SrtTranscript)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_Summary(benchmark::State& state) {
    const auto lines = conversation(static_cast<std::size_t>(state.range(0)));
    // The summary is rebuilt from the lines on every iteration.
    for (auto _ : state) benchmark::DoNotOptimize(ConversationSummary(lines).plainText());
}
BENCHMARK(BM_Summary)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
