// Every text of the SFTP connection that the user sees: the causes of a failure, each naming the
// server's host and port, and the prompts' answers that go into the log.
#pragma once

namespace sftptext {

// The connection and the host key. %s host, %d port first in every cause.
inline constexpr const char* kHostNotFound =
    "%s のポート %d に接続できませんでした。このホスト名が見つかりません。";
// Takes host and port only, so ssh's own words are not part of this text.
inline constexpr const char* kConnectRefused =
    "%s のポート %d に接続できませんでした。サーバーが動いていないか、接続を拒否しています。";
inline constexpr const char* kConnectTimedOut =
    "%s のポート %d に時間内に接続できませんでした (タイムアウト)。";
// The seconds are printed with %ld, so the argument has to be a long; an int there is undefined
// behaviour in printf-style formatting.
inline constexpr const char* kReplyTimedOut =
    "%s のポート %d の SFTP サーバーが %ld 秒間応答しませんでした (タイムアウト)。";
// The last %s stands right after the full stop, so an empty string there still leaves a whole
// sentence.
inline constexpr const char* kConnectionLost = "%s のポート %d との SSH 接続が切れました。%s";
inline constexpr const char* kNotSsh = "%s のポート %d は SSH サーバーとして応答しませんでした。%s";
inline constexpr const char* kNoSftp =
    "%s のポート %d の SSH サーバーで SFTP を使えませんでした。%s";
// Eight arguments in this order: host, port, where the differing key is kept, the remembered key,
// two strings for the key seen now, the file to edit, and the line number as an int.
inline constexpr const char* kHostKeyChanged =
    "%s のポート %d のホスト鍵が、%s の鍵と違うため接続しませんでした (記憶した鍵: %s、今回: %s "
    "%s)。ユーザー名とパスワードは送信していません。正当な変更なら %s の %d 行目を消してください。";
// One argument more than the two texts below: after the two strings for the key comes the file
// that marks it as revoked.
inline constexpr const char* kHostKeyRevoked =
    "%s のポート %d のホスト鍵 (%s %s) は %s で失効 (@revoked) とされているため、接続しませんでした。"
    "ユーザー名とパスワードは送信していません。";
inline constexpr const char* kHostKeyUnknown =
    "%s のポート %d のホスト鍵 (%s %s) は known_hosts にも記憶した鍵にもないため、接続しませんでした。"
    "ユーザー名とパスワードは送信していません。";
inline constexpr const char* kHostKeyRefused =
    "%s のポート %d のホスト鍵 (%s %s) は信頼しないと答えたため、接続しませんでした。"
    "ユーザー名とパスワードは送信していません。";
inline constexpr const char* kHostKeyNotVerified =
    "%s のポート %d のホスト鍵を確認できなかったため、接続しませんでした。%s";
// Host and port are the target's; the third argument is the jump host, whose key is the one in
// question.
inline constexpr const char* kJumpHostUnknown =
    "%s のポート %d への中継ホスト %s のホスト鍵が known_hosts にないため、接続しませんでした。"
    "ssh で一度その中継ホストに接続して鍵を確認してください。";
// The ways tried come before the ways the server accepts. Both are strings, so the compiler cannot
// notice a swap.
inline constexpr const char* kLoginRefused =
    "%s のポート %d の SFTP サーバーがログインを拒否しました。試した方法: %s。"
    "サーバーが受け付ける方法: %s。";
// The key file is passed twice, once for the sentence and once for the ssh-add command.
inline constexpr const char* kPassphraseNeeded =
    "%s のポート %d へのログインには鍵ファイル %s のパスフレーズが必要です。"
    "鍵を SSH エージェントに登録してください (ssh-add %s)。";
inline constexpr const char* kNoSshClient =
    "%s のポート %d に接続できませんでした。OpenSSH のクライアント (ssh) を起動できません: %s";
inline constexpr const char* kNoAskpass =
    "%s のポート %d に接続できませんでした。ssh の問い合わせに答えるプログラム %s がありません。"
    "Ferno を入れ直してください。";
// Has a single %s, for a field label such as the two below, and takes no host or port.
inline constexpr const char* kUnsafeField =
    "%s に SSH のオプションとして読まれうる文字が含まれているため、接続しませんでした。";
inline constexpr const char* kFieldHost = "サーバー名";
inline constexpr const char* kFieldUser = "ユーザー名";
inline constexpr const char* kUnsafePath =
    "パス \"%s\" は ssh の設定に渡せない文字を含むため、接続しませんでした。";
inline constexpr const char* kCancelled = "%s のポート %d への SFTP の操作を中止しました。";
// The wait is counted from the latest acknowledgements, not from the start of the copy: WriteAll
// moves its deadline on whenever some arrive.
inline constexpr const char* kCopyStalled =
    "%s のポート %d の SFTP サーバーが %ld 秒間データを受け取らなかったため、送信をやめました。";
inline constexpr const char* kSshSaid = "ssh: %s";
// The bytes sent come first, then the server's count. Both need unsigned long long for %llu, hence
// the casts in FinishFile.
inline constexpr const char* kSizeDiffers =
    "%s のポート %d の \"%s\" は、送った %llu バイトに対しサーバー上で %llu バイトでした。";

// The ways of logging in named in a refusal.
inline constexpr const char* kWayPassword = "パスワード";
inline constexpr const char* kWayKeys = "SSH エージェントまたは鍵ファイルの鍵";
inline constexpr const char* kWaysNone =
    "なし (パスワードが空で、SSH エージェントにも鍵ファイルにも鍵がありません)";
inline constexpr const char* kWaysUnknown = "不明";

// A refused SFTP request: %s host, %d port, %s the operation, %s the path, then the cause.
inline constexpr const char* kRequestFailed = "%s のポート %d で %s \"%s\" に失敗しました: %s";
// The operations are noun phrases because kRequestFailed sets them in front of the quoted path.
inline constexpr const char* kOpOpen = "ファイルを開く操作";
inline constexpr const char* kOpWrite = "書き込み";
inline constexpr const char* kOpClose = "ファイルを閉じる操作";
inline constexpr const char* kOpRename = "名前の変更";
inline constexpr const char* kOpRemove = "削除";
inline constexpr const char* kOpStat = "属性の取得";
inline constexpr const char* kOpSetStat = "属性の変更";
inline constexpr const char* kOpRealPath = "パスの解決";
// Names a local read, not a request to the server; WriteAll reports such a failure with
// bSourceFailed set and no status code.
inline constexpr const char* kOpRead = "ローカルファイルの読み込み";

// The SFTP status codes in words, then the server's own message.
inline constexpr const char* kStatusNoSuchFile = "ファイルまたはディレクトリがありません";
inline constexpr const char* kStatusPermission = "アクセスが拒否されました";
// The protocol's general failure code does not say what went wrong, so the text offers likely
// causes instead of naming one.
inline constexpr const char* kStatusFailure =
    "サーバーが拒否しました (ディスクの空きがない、容量制限 (クォータ) を超えた、"
    "同じ名前がすでにある、などの場合)";
inline constexpr const char* kStatusBadMessage = "サーバーが要求を理解できませんでした";
inline constexpr const char* kStatusConnection = "接続が切れました";
inline constexpr const char* kStatusUnsupported = "サーバーがこの操作に対応していません";
inline constexpr const char* kStatusNoSpace = "サーバーのディスクに空きがありません";
inline constexpr const char* kStatusQuota = "容量制限 (クォータ) を超えました";
// Unlike the phrases above, this one has a conversion of its own and must be formatted with the
// code before it is used as text.
inline constexpr const char* kStatusOther = "エラー (SFTP ステータス %u)";
inline constexpr const char* kStatusWithMessage =
    "%s (SFTP ステータス %u、サーバーのメッセージ: %s)";
// The form without a server message; OpenFile and WriteAll pass on an empty one when the reply
// holds none.
inline constexpr const char* kStatusPlain = "%s (SFTP ステータス %u)";
inline constexpr const char* kBadReply = "サーバーの応答が SFTP として正しくありません";

} // namespace sftptext
