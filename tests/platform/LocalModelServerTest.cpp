#include "platform/linux/LocalModelServer.h"
#include "ChatCompletionsServer.h"
#include "Wait.h"
#include "app/SummaryService.h"
#include "platform/fake/MemoryUserDefaults.h"
#include "platform/linux/LoopbackEndpoint.h"

#include <QNetworkInterface>
#include <future>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Runs blocking model calls on another thread while this one serves the test's servers.
template <typename Work> auto offMainThread(Work work) {
    auto result = std::async(std::launch::async, std::move(work));
    EXPECT_TRUE(waitFor([&] { return result.wait_for(0s) == std::future_status::ready; }, 30000));
    return result.get();
}

// An address of this computer that is not a loopback one; none on a machine without one.
std::optional<QHostAddress> outsideAddress() {
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback() && !address.isLinkLocal() &&
            address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return std::nullopt;
}

// A port nothing listens on (bound, then closed).
quint16 deadPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

class LocalModelServerTest : public ::testing::Test {
protected:
    MemoryUserDefaults settings;
    ChatCompletionsServer server;
    LocalModelServer::Options options;
    const QString conversation = u"User: Why does the nightly sync time out?\n"_qs;
    const QString firstLine = u"Why does the nightly sync time out?"_qs;

    LocalModelServerTest() {
        options.answerTimeout = 400ms;
        options.lookTimeout = 400ms;
        options.lookInterval = 0ms;
        options.knownServers = {{u"Nothing"_qs, deadPort()}, {u"Test"_qs, server.port()}};
    }
    SummaryService::Topic topicOf(LocalModelServer& model, const QString& text) {
        return offMainThread([&] { return SummaryService::topicLine(text, &model); });
    }
};

} // namespace

TEST(LoopbackEndpointTest, OnlyLoopbackAddressesAreAccepted) {
    const std::pair<const char*, QStringList> accepted[] = {
        {"http://127.0.0.1:11434", {u"http://127.0.0.1:11434/v1"_qs}},
        {"127.0.0.2:8080/v1/", {u"http://127.0.0.2:8080/v1"_qs}},
        {"http://[::1]:1234", {u"http://[::1]:1234/v1"_qs}},
        {"localhost:1337", {u"http://127.0.0.1:1337/v1"_qs, u"http://[::1]:1337/v1"_qs}},
        {" HTTP://LocalHost:8080/api/v1?key=x ",
         {u"http://127.0.0.1:8080/api/v1"_qs, u"http://[::1]:8080/api/v1"_qs}},
    };
    for (const auto& [text, bases] : accepted) {
        const LoopbackEndpoint endpoint = LoopbackEndpoint::parse(QString::fromLatin1(text));
        QStringList found;
        for (const QUrl& base : endpoint.bases)
            found.append(base.toString());
        EXPECT_EQ(found, bases) << text;
        EXPECT_EQ(endpoint.refusal, QString()) << text;
    }
    for (const char* text :
         {"http://192.0.2.7:11434", "example.com", "http://127.0.0.1.nip.io:80",
          "http://localhost.example.com", "http://0.0.0.0:8080", "ftp://127.0.0.1/",
          "http://user:secret@127.0.0.1:8080", "", "http://[fd00::2]:1", "http://:8080"}) {
        const LoopbackEndpoint endpoint = LoopbackEndpoint::parse(QString::fromLatin1(text));
        EXPECT_TRUE(endpoint.bases.isEmpty()) << text;
        EXPECT_FALSE(endpoint.refusal.isEmpty()) << text;
    }
}

TEST_F(LocalModelServerTest, TheFirstServerListingAModelNamesTheLoop) {
    server.models = {u"nomic-embed-text"_qs, u"qwen2.5:3b"_qs};
    server.answer = u"  \u201CNightly Sync Timeouts.\u201D\n"_qs;
    LocalModelServer model(settings, options);
    const SummaryService::Topic topic = topicOf(model, conversation);
    EXPECT_EQ(topic.text, u"Nightly Sync Timeouts"_qs);
    EXPECT_TRUE(topic.fromModel) << topic.whyNotFromModel.toStdString();
    ASSERT_EQ(server.requestsTo("/chat/completions").size(), 1);
    const QJsonObject sent = server.requestsTo("/chat/completions").first().json();
    EXPECT_EQ(sent.value(u"model").toString(), u"qwen2.5:3b"_qs) << "not the embedding model";
    EXPECT_EQ(sent.value(u"stream").toBool(true), false);
    const QJsonArray messages = sent.value(u"messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value(u"role").toString(), u"system"_qs);
    EXPECT_EQ(messages[0].toObject().value(u"content").toString(), SummaryService::instructions());
    EXPECT_EQ(messages[1].toObject().value(u"content").toString(),
              u"Conversation:\n"_qs + conversation.trimmed());
    EXPECT_EQ(model.lastKnown()->model, u"qwen2.5:3b"_qs);
    EXPECT_EQ(model.lastKnown()->description, u"Test at 127.0.0.1:%1"_qs.arg(server.port()));

    // A long conversation: the model reads its last 6,000 characters; the server is not
    // looked for again.
    const QString tail = QString(5991, u'y') + u"END OF IT"_qs; // 6,000 characters
    topicOf(model, u"START "_qs + QString(9000, u'x') + tail);
    EXPECT_EQ(server.requestsTo("/models").size(), 1);
    const QJsonArray longer =
        server.requestsTo("/chat/completions").last().json().value(u"messages").toArray();
    EXPECT_TRUE(longer[1].toObject().value(u"content").toString() == u"Conversation:\n"_qs + tail);

    // The configured model is asked for by name.
    settings.setString(u"settings.summaryModel"_qs, u"llama3.2"_qs);
    topicOf(model, conversation);
    EXPECT_EQ(server.requestsTo("/chat/completions").last().json().value(u"model").toString(),
              u"llama3.2"_qs);
}

TEST_F(LocalModelServerTest, FailuresOfTheModelFallBackToTheFirstLine) {
    LocalModelServer model(settings, options);
    const std::pair<
        std::function<ChatCompletionsServer::Reply(const ChatCompletionsServer::Request&)>, QString>
        failures[] = {
            {[](const auto&) {
                 return ChatCompletionsServer::json({{u"error"_qs, u"x"_qs}}, 500);
             },
             u"the server answered HTTP 500"_qs},
            {[](const auto&) {
                 return ChatCompletionsServer::Reply{200, "not json", {}, false};
             },
             u"the answer was not a chat completion"_qs},
            {[this](const auto&) { return server.chatAnswer(u"<think>Hmm, a sync."_qs); },
             u"the model's answer had no words"_qs},
            {[](const auto&) {
                 return ChatCompletionsServer::Reply{200, {}, {}, true};
             },
             u"no answer within 0.4 s"_qs},
        };
    for (const auto& [reply, why] : failures) {
        server.chat = reply;
        const SummaryService::Topic topic = topicOf(model, conversation);
        EXPECT_EQ(topic.text, firstLine) << why.toStdString();
        EXPECT_FALSE(topic.fromModel);
        EXPECT_EQ(topic.whyNotFromModel, why);
    }
    EXPECT_EQ(model.lastKnown()->model, u"test-model"_qs) << "the server is still there";

    // No server at all: found by nobody, the first line.
    server.close();
    LocalModelServer nothing(settings, options);
    const SummaryService::Topic topic = topicOf(nothing, conversation);
    EXPECT_EQ(topic.text, firstLine);
    EXPECT_EQ(topic.whyNotFromModel,
              u"no local model server found (looked for Nothing, Test on this computer)"_qs);
}

TEST_F(LocalModelServerTest, NothingIsSentOffThisComputerNotEvenThroughARedirect) {
    const std::optional<QHostAddress> outside = outsideAddress();
    if (!outside)
        GTEST_SKIP() << "this machine has no address besides loopback";
    ChatCompletionsServer elsewhere(*outside);
    ASSERT_GT(elsewhere.port(), 0);

    settings.setString(u"settings.summaryEndpoint"_qs, u"http://"_qs + elsewhere.address());
    LocalModelServer refused(settings, options);
    const SummaryService::Topic topic = topicOf(refused, conversation);
    EXPECT_EQ(topic.text, firstLine);
    EXPECT_TRUE(topic.whyNotFromModel.startsWith(u"settings.summaryEndpoint is refused:"))
        << topic.whyNotFromModel.toStdString();
    EXPECT_EQ(refused.lastKnown()->model, std::nullopt);

    // The loopback server sends the conversation on elsewhere: not followed.
    settings.remove(u"settings.summaryEndpoint"_qs);
    server.chat = [&](const auto&) {
        return ChatCompletionsServer::Reply{
            307,
            {},
            {{"Location", "http://" + elsewhere.address().toUtf8() + "/v1/chat/completions"}},
            false};
    };
    LocalModelServer redirected(settings, options);
    const SummaryService::Topic sent = topicOf(redirected, conversation);
    EXPECT_EQ(sent.text, firstLine);
    EXPECT_EQ(sent.whyNotFromModel,
              u"the server answered with a redirect, which is not followed"_qs);
    runEventLoopFor(100);
    EXPECT_EQ(elsewhere.connections, 0);
}

TEST_F(LocalModelServerTest, LocalhostIsReachedOnLoopbackAndAServerThatGoesAwayIsFoundAgain) {
    ChatCompletionsServer onIPv6(QHostAddress::LocalHostIPv6);
    if (onIPv6.port() == 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    onIPv6.answer = u"Found On IPv6"_qs;
    const quint16 port = onIPv6.port();
    settings.setString(u"settings.summaryEndpoint"_qs, u"localhost:%1"_qs.arg(port));
    LocalModelServer model(settings, options);
    EXPECT_EQ(topicOf(model, conversation).text, u"Found On IPv6"_qs);
    EXPECT_EQ(model.lastKnown()->description, u"the server at [::1]:%1"_qs.arg(port));
    EXPECT_EQ(onIPv6.requests.first().host, u"[::1]:%1"_qs.arg(port).toUtf8())
        << "no name was looked up";

    onIPv6.close();
    const SummaryService::Topic gone = topicOf(model, conversation);
    EXPECT_EQ(gone.text, firstLine);
    EXPECT_EQ(model.lastKnown()->model, std::nullopt);
    EXPECT_EQ(model.lastKnown()->description,
              u"the model server at [::1]:%1 stopped answering"_qs.arg(port));

    ASSERT_TRUE(onIPv6.listen(QHostAddress::LocalHostIPv6, port));
    EXPECT_EQ(topicOf(model, conversation).text, u"Found On IPv6"_qs);
}
