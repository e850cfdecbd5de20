#pragma once

#include <QString>
#include <optional>

// Keeps a secret that belongs to one settings file out of that file: in the platform's secret
// store (Secret Service, KWallet, Windows Credential Manager) when one answers, otherwise in a
// side file beside the settings that only the user can read (mode 0600).
namespace secrets {

// The side file used when no secret store answers.
QString SideFileName(const QString &configFile);

// Stores `secret` for `configFile`; false with `error` when neither place could take it.
bool Store(const QString &configFile, const QString &secret, QString *error = nullptr);
// The secret stored for `configFile`, if any.
std::optional<QString> Load(const QString &configFile);
// Forgets the secret of `configFile` in both places.
void Remove(const QString &configFile);

// The platform's secret store is asked only when this is on (it is by default, and needs a
// running Qt application). Tests and tools switch it off to stay away from the user's keyring.
void SetSecretStoreEnabled(bool enabled);
bool SecretStoreEnabled();

}  // namespace secrets
