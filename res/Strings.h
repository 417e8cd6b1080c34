// Every text that Ferno shows outside its dialog templates, exactly as the user reads it.
#pragma once

namespace res {

// Maker key and program name: the settings root is Quillet/ferno.
inline constexpr const char* kMakerKey = "Quillet";
inline constexpr const char* kProgramName = "ferno";

// The window menu: its title, the window's own commands and the About box's entry at its end.
inline constexpr const char* kWindowMenu = "ウィンドウ";
// The & marks the letter that picks the entry from the keyboard, here N. Text around it may
// change, but two entries of one menu should not share a letter.
inline constexpr const char* kWindowMenuMinimize = "最小化(&N)";
// The tab sets "Alt+F4" apart as the shortcut's text beside the entry; it is part of the label and
// binds no key by itself.
inline constexpr const char* kWindowMenuClose = "閉じる(&C)\tAlt+F4";
inline constexpr const char* kAboutMenu = "バージョン情報(&A)...";

// File selection.
inline constexpr const char* kFileDialogFilter = "全てのファイル (*.*)";
// %04x wants an unsigned int and pads to four hex digits, so code 5 reads 0x0005.
inline constexpr const char* kFileDialogFailed =
    "ファイル選択ダイアログがエラー 0x%04x を返しました。\r\n"
    "選択したファイル数が多すぎるか、ファイル名が無効か、メモリ不足と思われます。";
inline constexpr const char* kFileNameHasBar =
    "ファイル名に \"|\" を含むファイルは監視できません。\r\n\"%s\"\r\n"
    "ファイル名を変更してから、選択し直してください。";
inline constexpr const char* kFileDialogNoChoice =
    "ファイル選択ダイアログから選択されたファイルを受け取れませんでした。";

// Watching.
inline constexpr const char* kNoFilesSelected = "監視対象ファイルが選択されていません。";
inline constexpr const char* kWatchStopped = "ファイル監視を停止しました。";
inline constexpr const char* kWatchStarted = "%d 個のファイル監視を開始します。";
inline constexpr const char* kWatchingFile = "ファイル \"%s\" を監視します。";
// Takes the directory, then the reason. The text supplies the "。" after the reason, so a reason
// that ends in its own would show two.
inline constexpr const char* kCannotWatchDirectory =
    "ディレクトリ \"%s\" を監視できません: %s。変更は検出されません。";

// Upload.
inline constexpr const char* kChangeDetected = "%s の変更を検出しました。アップロードします...";
inline constexpr const char* kUploadDone = "%s のアップロードは完了しました。";
inline constexpr const char* kUploadFailed = "%s アップロード失敗";
// Takes the operation, the error's text and its number, in that order; kErrorWithText is the same
// sentence for an error that has no number.
inline constexpr const char* kErrorWithCode = "%s で、エラー「%s(%d)」が発生しました。";
inline constexpr const char* kErrorWithText = "%s で、エラー「%s」が発生しました。";

// These steps are noun phrases without a final stop, so that they read on into "で、エラー" when they
// fill the first %s of kErrorWithCode or kErrorWithText.
inline constexpr const char* kOpConnect = "FTP サーバーへの接続";
inline constexpr const char* kOpChangeDir = "FTP ディレクトリの変更";
inline constexpr const char* kOpOpenRemote = "FTP ファイルの書き込み";
inline constexpr const char* kOpOpenLocal = "ローカルファイルの読み込み";
inline constexpr const char* kOpLocalSize = "ローカルファイルのサイズ取得";
inline constexpr const char* kOpCopy = "ファイルのアップロード操作";
inline constexpr const char* kOpAfterUpload = "アップロード後の処理";
// The same steps over SFTP.
inline constexpr const char* kSftpOpConnect = "SFTP サーバーへの接続";
inline constexpr const char* kSftpOpChangeDir = "SFTP ディレクトリの変更";
inline constexpr const char* kSftpOpOpenRemote = "SFTP ファイルの書き込み";

// Tray.
inline constexpr const char* kTrayTip = "Ferno";
// The tray icon's menu: the window back, the About box, the end of the program.
inline constexpr const char* kTrayMenuRestore = "元のサイズに戻す(&R)";
inline constexpr const char* kTrayMenuClose = "閉じる(&C)";
// Takes no argument. It tells the user why a minimized window came back unasked: without a
// notification area there would be no icon to restore it from.
inline constexpr const char* kTrayHostGone =
    "通知領域がなくなったため、最小化していたウィンドウを元の位置に戻しました。";

// The name the desktop shows for the program: message box captions, the tray item's title.
inline constexpr const char* kAppName = "Ferno";

// Upload: inputs refused before anything is sent, and failures the FTP client has no text for.
inline constexpr const char* kServerNameEmpty = "FTP サーバー名が入力されていません。";
// The port is taken as text, not as a number, so that input such as "abc" or "70000" can be quoted
// just as it was typed.
inline constexpr const char* kServerPortInvalid =
    "ポート番号 \"%s\" は使えません。1 から 65535 までの数を入力してください。";
// The field's name comes first and runs straight into "に" without a space: kFieldPassword gives
// "パスワードに制御文字...". The text promises that nothing was sent, so it belongs before the first byte
// goes out.
inline constexpr const char* kControlCharacterIn =
    "%sに制御文字(改行など)が含まれているため、何も送信しませんでした。";
inline constexpr const char* kFieldServerName = "FTP サーバー名";
inline constexpr const char* kFieldUserName = "ユーザー名";
inline constexpr const char* kFieldPassword = "パスワード";
inline constexpr const char* kFieldUploadPath = "アップロード先のパス";
inline constexpr const char* kFieldFileName = "ファイル名";
// The expected size comes first, then the size at which the file ended: 1000 and 400 say that it
// ended at 400 of 1000 bytes. Both need a 64-bit long long.
inline constexpr const char* kFileShrank =
    "アップロード中にファイルが短くなりました(%lld バイトのうち %lld バイトで終わりました)。";
// %ld needs a long; an int passed through a variable argument list would have to be cast. The data
// has been sent by then, so the text speaks of the missing reply only and does not say that the
// upload failed.
inline constexpr const char* kNoFinalReply =
    "データの送信後 %ld 秒待ちましたが、サーバーから完了の応答がありませんでした。";
inline constexpr const char* kNoConnectBack =
    "サーバーが %ld 秒以内にデータ接続をつなぎませんでした(アクティブモード)。"
    "パッシブモードを試してください。";

// Host profiles.
inline constexpr const char* kPasswordUnreadable =
    "保存されているパスワードを読み取れないため、パスワードは空のまま読み込みました: %s。";
// The profile itself is still saved, only without its password; the %s takes the reason, such as
// one of the key file texts below.
inline constexpr const char* kPasswordNotProtected =
    "パスワードを保護できないため、このプロファイルにはパスワードを保存しませんでした: %s。";
// Takes the settings file, then the name under which its original bytes were kept. With the two
// swapped, the user would be sent to the wrong file.
inline constexpr const char* kSettingsFileKept =
    "設定ファイル \"%s\" を正しく読み込めなかったため、書き込む前に元の内容を \"%s\" に残しました。";
// The counterpart of kSettingsFileKept: if the original cannot be kept, the write is given up, so
// that the damaged file is not overwritten without a copy. The second %s is the reason.
inline constexpr const char* kSettingsFileNotKept =
    "設定ファイル \"%s\" を正しく読み込めず、元の内容を残せないため、書き込みをやめました: %s。";
inline constexpr const char* kSettingsFileUnreadable = "設定ファイル \"%s\" を読み込めません: %s。";
// The profiles that could be read are shown, and nothing has been copied yet: the original is kept
// only before the next save.
inline constexpr const char* kSettingsFileDamaged =
    "設定ファイル \"%s\" の一部を読み込めませんでした。読み込めたプロファイルだけを表示します。"
    "次に保存するとき、書き込む前に元の内容を別のファイルに残します。";
inline constexpr const char* kSettingsFileNotWritten =
    "設定ファイル \"%s\" に書き込めなかったため、変更は保存されていません: %s。";
// Says that the changes are not saved and asks for another try later; unlike
// kSettingsFileNotWritten it takes the path alone, since the cause is already in the sentence.
inline constexpr const char* kSettingsFileBusy =
    "設定ファイル \"%s\" を別の Ferno が使っているため、変更は保存されていません。"
    "しばらくしてからやり直してください。";
// A fragment without a final stop, made to fill a reason such as the last %s of
// kSettingsFileUnreadable, which adds the "。" itself.
inline constexpr const char* kSettingsNotRegular = "通常のファイルではありません";
inline constexpr const char* kSettingsSymlink = "シンボリックリンクです";
// Promises two things to whoever shows it: the requested change was not carried out, and the list
// on display is the one now stored.
inline constexpr const char* kProfileListChanged =
    "プロファイルの一覧が別の Ferno で変更されていたため、何もしませんでした。"
    "いま保存されている一覧を表示します。";

// Protection of the stored password and its key file.
inline constexpr const char* kKeyFileMissing = "鍵ファイル \"%s\" がありません";
inline constexpr const char* kKeyFileSymlink =
    "鍵ファイル \"%s\" がシンボリックリンクなので使いません";
inline constexpr const char* kKeyFileNotRegular =
    "鍵ファイル \"%s\" が通常のファイルではないので使いません";
inline constexpr const char* kKeyFileNotOwned =
    "鍵ファイル \"%s\" の所有者が自分ではないので使いません";
// %04o prints the mode in octal with four digits, so 0644 reads 0644. Only the permission bits
// should be passed: with the file type bits left in, a regular file would read 100644.
inline constexpr const char* kKeyFileTooOpen =
    "鍵ファイル \"%s\" の権限 %04o では他のユーザーも読み書きできるので使いません (0600 にしてください)";
inline constexpr const char* kKeyFileWrongSize =
    "鍵ファイル \"%s\" の長さが正しくないので使いません";
inline constexpr const char* kKeyFileError = "鍵ファイル \"%s\" を扱えません (%s)";
// For the directory the complaint is that others may write to it, while the key file is refused
// for reading as well, since reading it already gives the key away. Hence 0700 here and 0600
// there.
inline constexpr const char* kKeyDirectoryTooOpen =
    "鍵ファイルのディレクトリ \"%s\" の権限 %04o では他のユーザーも書き込めるので使いません (0700 にしてください)";
inline constexpr const char* kNoDataDirectory = "ユーザーのデータディレクトリが決まりません";
// One text for two causes, a damaged value and one protected with another key; it leaves open
// which of them it was.
inline constexpr const char* kProtectedValueDamaged =
    "保護された値が壊れているか、別の鍵で保護されています";
inline constexpr const char* kCryptoUnavailable = "暗号ライブラリを使えません";

// Encrypted connections: the server field's schemes, the server's certificate and its pinning.
inline constexpr const char* kServerNameForms =
    "FTP サーバー名 \"%s\" は使えません。ホスト名、ホスト名:ポート、[IPv6 アドレス]:ポート"
    "のいずれかで入力してください。暗号化するときは、前に ftpes:// (明示的 TLS) か ftps:// "
    "(暗黙的 TLS) を付けます。SFTP で接続するときは sftp:// を付けます。";
// Lists every prefix the field accepts, and also having none. A scheme added to or taken from the
// server field must be changed here and in kServerNameForms.
inline constexpr const char* kServerSchemeInvalid =
    "FTP サーバー名の \"%s\" は使えません。ftp://、ftpes:// (明示的 TLS)、ftps:// (暗黙的 TLS)、"
    "sftp:// (SFTP) のいずれかを付けるか、何も付けずに入力してください。";
inline constexpr const char* kServerHasUserPart =
    "FTP サーバー名にユーザー名やパスワード (\"@\" より前の部分) は入れられません。"
    "それぞれの欄に入力してください。";
inline constexpr const char* kServerHasPath =
    "FTP サーバー名にパス \"%s\" は入れられません。アップロード先はアップロード先のパスの欄に"
    "入力してください。";
// Takes the server's answer to AUTH TLS. It states that the user name and password were not sent,
// so it is true only before the login begins.
inline constexpr const char* kTlsNotRequested =
    "サーバーが暗号化 (AUTH TLS) に応じませんでした (%s)。平文の接続には切り替えず、ユーザー名と"
    "パスワードは送信していません。";
// Promises only that the file's content was not sent, and says nothing of the user name and
// password, unlike kTlsNotRequested.
inline constexpr const char* kTlsDataNotProtected =
    "サーバーがデータ接続の暗号化 (PROT P) に応じませんでした (%s)。ファイルの内容は送信していません。";
inline constexpr const char* kTlsNoImplicitHandshake =
    "TLS の接続を始められませんでした (%s)。サーバーが暗黙的 TLS (ftps://) に対応していないときは、"
    "ftpes:// を試してください。";
inline constexpr const char* kTlsUnavailable =
    "この環境の libcurl では、FTP の暗号化に必要な OpenSSL の機能を使えません (%s)。";
// The %s is the libcurl version. The connection is refused before anything is sent, and passive
// mode is offered as the way out.
inline constexpr const char* kTlsActiveModeUnsafe =
    "この環境の libcurl %s は、アクティブモードのデータ接続を暗号化しません。ファイルの内容が"
    "平文で流れるため、接続しませんでした。パッシブモードにしてください。";
inline constexpr const char* kTlsDataUnprotected =
    "データ接続が暗号化されていないため、ファイルの内容を送らずに中止しました。";
inline constexpr const char* kCertificateUntrusted =
    "サーバー %s の証明書を確認できないため、接続しませんでした (%s)。ユーザー名とパスワードは"
    "送信していません。";
// The same arguments as kCertificateUntrusted, server then reason, but here the user was asked and
// said no; the two texts let the log tell these cases apart.
inline constexpr const char* kCertificateRefused =
    "サーバー %s の証明書は信頼しないと答えたため、接続しませんでした (%s)。ユーザー名と"
    "パスワードは送信していません。";
// Five strings: the server, the remembered SHA-256, the one seen now, the file that holds the
// remembered key and the entry to delete from it. The remembered value must come before the new
// one, or the user compares them the wrong way round.
inline constexpr const char* kPinnedKeyChanged =
    "サーバー %s の鍵が、信頼すると記憶した鍵と違うため接続しませんでした (記憶した証明書の "
    "SHA-256: %s、今回: %s)。正当な変更なら \"%s\" の %s の行を消してください。";
// Takes the file and a reason; the three fragments that follow have no final stop, so that they
// fit inside its parentheses.
inline constexpr const char* kPinFileUnusable =
    "信頼する鍵を記憶するファイル \"%s\" を使えません (%s)。";
inline constexpr const char* kPinFileNotOwned = "所有者が自分ではありません";
// Only writing by others is complained of, not reading: a remembered key is public, but whoever
// can change the file decides which server is trusted.
inline constexpr const char* kPinFileTooOpen =
    "権限 %04o では他のユーザーも書き込めます。0600 にしてください";
inline constexpr const char* kPinFileNotRegular = "通常のファイルではありません";
inline constexpr const char* kReasonSeparator = "。";
inline constexpr const char* kReasonBullet = "・";
// The certificate reasons have no final stop, since they are set into other sentences, such as the
// parentheses of kCertificateUntrusted, or listed in kCertificateQuestion.
inline constexpr const char* kCertSelfSigned =
    "自己署名の証明書で、信頼できる発行者の署名がありません";
inline constexpr const char* kCertUnknownIssuer = "発行者 (認証局) が信頼済みの一覧にありません";
inline constexpr const char* kCertExpired = "有効期限が切れています";
inline constexpr const char* kCertNotYetValid = "有効期間がまだ始まっていません";
// The %s is the name that was connected to, not the one in the certificate.
inline constexpr const char* kCertWrongName = "証明書の名前が接続先 %s と一致しません";
inline constexpr const char* kCertOtherProblem = "証明書を検証できません (%s)";
// Eight strings in order: server, reasons, subject, issuer, start and end of validity,
// fingerprint, and the server again as the name the key is remembered for. The text binds the code
// to the answer: yes stores the key and asks no more, no gives up this upload, and a changed key
// is refused later.
inline constexpr const char* kCertificateQuestion =
    "FTP サーバー %s の証明書を確認できませんでした。\r\n"
    "理由:\r\n%s\r\n\r\n"
    "発行先: %s\r\n"
    "発行者: %s\r\n"
    "有効期間: %s から %s まで\r\n"
    "SHA-256 フィンガープリント:\r\n%s\r\n\r\n"
    "サーバーの管理者から聞いたフィンガープリントと一致するときだけ「はい」を選んでください。"
    "「はい」を選ぶと、この証明書の鍵を %s の鍵として記憶し、次からは尋ねずに接続します。"
    "鍵が変わったときは接続しません。\r\n"
    "「いいえ」を選ぶと、今回のアップロードをやめます。\r\n\r\n"
    "この証明書を信頼して接続しますか?";

// Whole files on the server: the temporary name, the copy that changed, the causes of failures.
inline constexpr const char* kFileChangedDuringCopy =
    "送信中にファイルが書き換えられたため、サーバーのファイルは置き換えませんでした。"
    "新しい内容は次の確認でアップロードします。";
// Tells the user the exact name to delete by hand, because the program's own attempt to remove it
// did not succeed.
inline constexpr const char* kTemporaryLeftOver =
    "サーバーに一時ファイル %s が残っています。削除できませんでした。";
inline constexpr const char* kDataNotTaken =
    "サーバーが %ld 秒の間、送ったデータを受け取りませんでした。";
// No final stop at the end, as it is a reason set into another sentence, though it holds a full
// sentence in its middle.
inline constexpr const char* kNoTrustStore =
    "このシステムには信頼する認証局の一覧 (トラストストア) がありません。"
    "ca-certificates パッケージを入れると、認証局が署名した証明書を確認できます";
inline constexpr const char* kCauseHostNotFound = "ホスト %s が見つかりません。";
// The host comes first and the port second, as an int, in each cause that names both. Swapping
// them would hand a number to %s, which is undefined behaviour.
inline constexpr const char* kCauseConnectFailed =
    "%s のポート %d に接続できませんでした。サーバーが動いていないか、接続を拒否しています。";
inline constexpr const char* kCauseTimedOut =
    "%s のポート %d との通信が時間内に終わりませんでした (タイムアウト)。";
inline constexpr const char* kCauseConnectionReset =
    "%s のポート %d との接続が相手からリセットされました。";
inline constexpr const char* kCauseConnectionLost = "%s のポート %d との接続が切れました。";
inline constexpr const char* kCauseCertificate =
    "%s のポート %d のサーバーの証明書を確認できませんでした。";
inline constexpr const char* kCauseTlsFailed =
    "%s のポート %d との暗号化 (TLS) の接続を確立できませんでした。";
// SFTP: a host key other than the pinned one, and the question about an unknown key.
inline constexpr const char* kHostKeyChanged =
    "サーバー %s のホスト鍵が、%s の鍵と違うため接続しませんでした (記憶した鍵: %s、今回: %s "
    "%s)。ユーザー名とパスワードは送信していません。正当な変更なら \"%s\" から %s の鍵を消して"
    "ください。";
// Fills the second %s of kHostKeyChanged when the differing key was one the program had
// remembered, so that the sentence names where the old key came from.
inline constexpr const char* kHostKeyPinFile = "信頼すると記憶した鍵の一覧";
// Four strings: server, key type, fingerprint, and the server again as the name the key is
// remembered for. As with the certificate, yes stores the key and no gives up this upload.
inline constexpr const char* kHostKeyQuestion =
    "SFTP サーバー %s のホスト鍵は、known_hosts にも記憶した鍵にもありません。\r\n\r\n"
    "鍵の種類: %s\r\n"
    "SHA-256 フィンガープリント:\r\n%s\r\n\r\n"
    "サーバーの管理者から聞いたフィンガープリントと一致するときだけ「はい」を選んでください。"
    "「はい」を選ぶと、この鍵を %s の鍵として記憶し、次からは尋ねずに接続します。"
    "鍵が変わったときは接続しません。\r\n"
    "「いいえ」を選ぶと、今回のアップロードをやめます。\r\n\r\n"
    "このホスト鍵を信頼して接続しますか?";
inline constexpr const char* kCopyStalled =
    "サーバーが %ld 秒間データを受け取らなかったため、送信をやめました。";
// The cause comes first and must not end in "。", since the text adds it; the second %s is the
// temporary file's name.
inline constexpr const char* kTemporaryLeft = "%s。一時ファイル \"%s\" はサーバーに残っています";
// Watching that goes on while the watched directory is replaced, and an abandoned upload.
inline constexpr const char* kUploadCancelled = "%s のアップロードを中止しました。";
// Losing the directory does not end the watch: this text announces the wait, and kDirectoryBack
// its end once a directory of the same name exists.
inline constexpr const char* kDirectoryGone =
    "ディレクトリ \"%s\" がなくなりました。同じ名前のディレクトリが作られるのを待ちます。";
inline constexpr const char* kDirectoryBack =
    "ディレクトリ \"%s\" が作られました。監視を再開します。";
// The "も" (too) makes sense only after kDirectoryGone has been shown; the wait goes on here as
// well.
inline constexpr const char* kParentDirectoryGone =
    "親ディレクトリ \"%s\" もなくなりました。ディレクトリが戻るのを待ち続けます。";

// Files that another user could have planted or that would hang the program, and files too large.
inline constexpr const char* kSettingsLockSymlink =
    "ロックファイル \"%s\" がシンボリックリンクです";
inline constexpr const char* kSettingsLockNotRegular =
    "ロックファイル \"%s\" が通常のファイルではありません";
inline constexpr const char* kSettingsNotOwned = "所有者が自分ではありません";
inline constexpr const char* kSettingsDirectoryOpen =
    "ディレクトリ \"%s\" の権限 %04o では他のユーザーも書き込めるので使いません (0700 にしてください)";
// %zu takes a size_t, the limit and not the file's own size.
inline constexpr const char* kFileTooLarge = "大きすぎます (上限 %zu バイト)";

// The live copy on the server: renames that cannot be done or are refused, the hidden name
// refused, no room for two copies, a read-only copy, causes of SFTP and over-long replies.
inline constexpr const char* kCannotRenameDirect =
    "サーバーがファイル名の変更に対応していません (%s)。監視を止めるまで、このサーバーには一時"
    "ファイルを使わず直接書き込みます。送信中や失敗したときは、途中までのファイルが残ることが"
    "あります。";
// Differs from kCannotRenameDirect in the cause only: here the hidden name was refused, there the
// rename. Both warn that direct writing, which lasts until watching stops, can leave a partial
// file on the server.
inline constexpr const char* kTemporaryNameRefused =
    "サーバーが一時ファイル名 %s を拒否しました (%s)。監視を止めるまで、このサーバーには一時"
    "ファイルを使わず直接書き込みます。送信中や失敗したときは、途中までのファイルが残ることが"
    "あります。";
// Takes the target's name, then the server's answer. It states that the server's file is
// unchanged, so it must not be used once the old copy has been removed or moved.
inline constexpr const char* kRenameRefusedBy =
    "サーバーが %s への置き換え (名前の変更) を拒否しました: %s。サーバーのファイルはそのままです";
// The new copy's size is a number but the old one's is text, so that kSizeUnknown can take its
// place when the server does not tell it. Both sizes matter because the two copies exist side by
// side until the rename: 300 new and 200 old bytes need room for 500.
inline constexpr const char* kNoRoomForTemporary =
    "サーバーが一時ファイルを書き込めませんでした (%s)。置き換えるあいだは新しいコピー %lld "
    "バイトと今のコピー %s バイトの両方を置く空きが要ります。サーバーのファイルはそのままです";
inline constexpr const char* kSizeUnknown = "(不明)";
inline constexpr const char* kTemporaryRemovedByServer =
    "サーバーが一時ファイル %s を受け取ったあとで削除しました (容量制限 (クォータ) かサーバー側の"
    "フィルターによるものと思われます)。サーバーのファイルはそのままです";
// The mode is taken as text, so the caller formats it, for example as "0444".
inline constexpr const char* kReadOnlyCopy =
    "サーバーの %s は書き込みが禁止されている (モード %s) ため、置き換えませんでした";
// The %s is where the old copy now lies, which the user needs in order to put it back by hand.
inline constexpr const char* kOldCopyAside =
    "サーバーの今のコピーは %s に移したまま、元の名前に戻せませんでした";
inline constexpr const char* kServerAnsweredDuringCopy = "送信中にサーバーが応答しました: %s";
inline constexpr const char* kReplyTooLong =
    "サーバーの応答が長すぎます (libcurl が受け取れる長さを超えました)";
inline constexpr const char* kCertificateChainTooLong =
    "サーバーの証明書チェーンが長すぎます (受け取れる大きさを超えました)";

// SFTP through OpenSSH's client: the causes of a failure, each naming the server's host and
// port, and the prompts' answers that go into the log.
// The connection and the host key. %s host, %d port first in every cause.
inline constexpr const char* kSftpHostNotFound =
    "%s のポート %d に接続できませんでした。このホスト名が見つかりません。";
inline constexpr const char* kSftpConnectRefused =
    "%s のポート %d に接続できませんでした。サーバーが動いていないか、接続を拒否しています。";
inline constexpr const char* kSftpConnectTimedOut =
    "%s のポート %d に時間内に接続できませんでした (タイムアウト)。";
inline constexpr const char* kSftpReplyTimedOut =
    "%s のポート %d の SFTP サーバーが %ld 秒間応答しませんでした (タイムアウト)。";
// The closing %s is a whole sentence or nothing: CSftpSession passes ssh's last message there, or
// an empty string if there was none, so the text before it must stand alone.
inline constexpr const char* kSftpConnectionLost = "%s のポート %d との SSH 接続が切れました。%s";
inline constexpr const char* kSftpNotSsh =
    "%s のポート %d は SSH サーバーとして応答しませんでした。%s";
inline constexpr const char* kSftpNoSftp =
    "%s のポート %d の SSH サーバーで SFTP を使えませんでした。%s";
// Eight arguments: host, port, file, known fingerprint, new key type, new fingerprint, the file
// again and its line number as %d. It points to a line of a known_hosts file, where
// kHostKeyChanged names an entry.
inline constexpr const char* kSftpHostKeyChanged =
    "%s のポート %d のホスト鍵が、%s の鍵と違うため接続しませんでした (記憶した鍵: %s、今回: %s "
    "%s)。ユーザー名とパスワードは送信していません。正当な変更なら %s の %d 行目を消してください。";
inline constexpr const char* kSftpHostKeyRevoked =
    "%s のポート %d のホスト鍵 (%s %s) は %s で失効 (@revoked) とされているため、接続しませんでした。"
    "ユーザー名とパスワードは送信していません。";
// Used when nobody could be asked about an unknown key; kSftpHostKeyRefused, with the same
// arguments, is for a user who said no.
inline constexpr const char* kSftpHostKeyUnknown =
    "%s のポート %d のホスト鍵 (%s %s) は known_hosts にも記憶した鍵にもないため、接続しませんでした。"
    "ユーザー名とパスワードは送信していません。";
inline constexpr const char* kSftpHostKeyRefused =
    "%s のポート %d のホスト鍵 (%s %s) は信頼しないと答えたため、接続しませんでした。"
    "ユーザー名とパスワードは送信していません。";
inline constexpr const char* kSftpHostKeyNotVerified =
    "%s のポート %d のホスト鍵を確認できなかったため、接続しませんでした。%s";
// The jump host is never offered for trust here; the user is told to connect to it once with ssh,
// which records its key in known_hosts.
inline constexpr const char* kSftpJumpHostUnknown =
    "%s のポート %d への中継ホスト %s のホスト鍵が known_hosts にないため、接続しませんでした。"
    "ssh で一度その中継ホストに接続して鍵を確認してください。";
// Host, port, the ways that were tried, then the ways the server accepts. Seen side by side they
// show whether a method was missing or a password was wrong.
inline constexpr const char* kSftpLoginRefused =
    "%s のポート %d の SFTP サーバーがログインを拒否しました。試した方法: %s。"
    "サーバーが受け付ける方法: %s。";
// The key file is passed twice, the second time as the argument of the ssh-add command that the
// user can copy.
inline constexpr const char* kSftpPassphraseNeeded =
    "%s のポート %d へのログインには鍵ファイル %s のパスフレーズが必要です。"
    "鍵を SSH エージェントに登録してください (ssh-add %s)。";
inline constexpr const char* kSftpPassphraseWrong =
    "%s のポート %d へのログインで、鍵ファイル %s のパスフレーズが違っていたため、この鍵は使えません"
    "でした。";
// Cancel does not stop the connection, unlike "no" in the two trust questions: the login goes on
// without this key. The promise that the passphrase is neither stored nor logged binds whoever
// handles the answer.
inline constexpr const char* kPassphraseQuestion =
    "SSH の鍵ファイル %s は暗号化されています。SFTP サーバーへのログインに使うには、この鍵の"
    "パスフレーズを入力してください。\r\n\r\n"
    "パスフレーズは ssh に渡すだけで、保存も記録もしません。"
    "「キャンセル」を選ぶと、この鍵を使わずに続けます。";
inline constexpr const char* kSftpNoSshClient =
    "%s のポート %d に接続できませんでした。OpenSSH のクライアント (ssh) を起動できません: %s";
inline constexpr const char* kSftpNoAskpass =
    "%s のポート %d に接続できませんでした。ssh の問い合わせに答えるプログラム %s がありません。"
    "Ferno を入れ直してください。";
// The %s is a field's name, kSftpFieldHost or kSftpFieldUser, not its content. A value starting
// with "-", for instance, could be read by ssh as an option.
inline constexpr const char* kSftpUnsafeField =
    "%s に SSH のオプションとして読まれうる文字が含まれているため、接続しませんでした。";
inline constexpr const char* kSftpFieldHost = "サーバー名";
inline constexpr const char* kSftpFieldUser = "ユーザー名";
inline constexpr const char* kSftpUnsafePath =
    "パス \"%s\" は ssh の設定に渡せない文字を含むため、接続しませんでした。";
inline constexpr const char* kSftpCancelled = "%s のポート %d への SFTP の操作を中止しました。";
inline constexpr const char* kSftpCopyStalled =
    "%s のポート %d の SFTP サーバーが %ld 秒間データを受け取らなかったため、送信をやめました。";
inline constexpr const char* kSftpSshSaid = "ssh: %s";
// The bytes sent come first, then the size found on the server, both as unsigned long long.
inline constexpr const char* kSftpSizeDiffers =
    "%s のポート %d の \"%s\" は、送った %llu バイトに対しサーバー上で %llu バイトでした。";

// The ways of logging in named in a refusal.
inline constexpr const char* kSftpWayPassword = "パスワード";
inline constexpr const char* kSftpWayKeys = "SSH エージェントまたは鍵ファイルの鍵";
// Stands in for the list of tried ways when it would be empty, and explains why nothing could be
// tried.
inline constexpr const char* kSftpWaysNone =
    "なし (パスワードが空で、SSH エージェントにも鍵ファイルにも鍵がありません)";
inline constexpr const char* kSftpWaysUnknown = "不明";

// A refused SFTP request: %s host, %d port, %s the operation, %s the path, then the cause.
inline constexpr const char* kSftpRequestFailed = "%s のポート %d で %s \"%s\" に失敗しました: %s";
// The operations are nouns, since kSftpRequestFailed puts the path and "に失敗しました" after them.
inline constexpr const char* kSftpOpOpen = "ファイルを開く操作";
inline constexpr const char* kSftpOpWrite = "書き込み";
inline constexpr const char* kSftpOpClose = "ファイルを閉じる操作";
inline constexpr const char* kSftpOpRename = "名前の変更";
inline constexpr const char* kSftpOpRemove = "削除";
inline constexpr const char* kSftpOpStat = "属性の取得";
inline constexpr const char* kSftpOpSetStat = "属性の変更";
inline constexpr const char* kSftpOpRealPath = "パスの解決";
inline constexpr const char* kSftpOpRead = "ローカルファイルの読み込み";

// The SFTP status codes in words, then the server's own message.
inline constexpr const char* kSftpStatusNoSuchFile = "ファイルまたはディレクトリがありません";
inline constexpr const char* kSftpStatusPermission = "アクセスが拒否されました";
// SSH_FX_FAILURE is the protocol's catch-all code, so the text lists likely causes instead of
// claiming one.
inline constexpr const char* kSftpStatusFailure =
    "サーバーが拒否しました (ディスクの空きがない、容量制限 (クォータ) を超えた、"
    "同じ名前がすでにある、などの場合)";
inline constexpr const char* kSftpStatusBadMessage = "サーバーが要求を理解できませんでした";
inline constexpr const char* kSftpStatusConnection = "接続が切れました";
inline constexpr const char* kSftpStatusUnsupported = "サーバーがこの操作に対応していません";
inline constexpr const char* kSftpStatusNoSpace = "サーバーのディスクに空きがありません";
inline constexpr const char* kSftpStatusQuota = "容量制限 (クォータ) を超えました";
// Used only together with a server message, for a status that has no words of its own; without a
// message kSftpStatusOther says the same with the number.
inline constexpr const char* kSftpStatusError = "エラー";
inline constexpr const char* kSftpStatusOther = "エラー (SFTP ステータス %u)";
// Words, number, message. This form holds all that kSftpStatusPlain says, so it replaces that text
// and is not appended to it.
inline constexpr const char* kSftpStatusWithMessage =
    "%s (SFTP ステータス %u、サーバーのメッセージ: %s)";
inline constexpr const char* kSftpStatusPlain = "%s (SFTP ステータス %u)";
inline constexpr const char* kSftpBadReply = "サーバーの応答が SFTP として正しくありません";

} // namespace res
