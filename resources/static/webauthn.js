// Passkeys in the browser. __passkeyRegister(profileId, label) adds a passkey to the profile the
// browser is using (the settings page's security panel); __passkeyLogin(profileId) logs into a
// profile with one (the login page and the profile switcher). The server sends the standard
// JSON form of the WebAuthn options under "publicKey" and takes the credential's JSON form back.

function route(profileId, step) {
  return "/api/profiles/" + encodeURIComponent(profileId) + "/passkey/" + step;
}

// A POST to the server; a network failure counts as a refusal (null).
async function post(url, body) {
  const init = { method: "POST", credentials: "same-origin" };
  if (body !== undefined) {
    init.headers = { "Content-Type": "application/json" };
    init.body = JSON.stringify(body);
  }
  try {
    return await fetch(url, init);
  } catch {
    return null;
  }
}

// The "publicKey" member of an OK answer, or null.
async function publicKeyOf(res) {
  if (!res || !res.ok) return null;
  try {
    return (await res.json()).publicKey ?? null;
  } catch {
    return null;
  }
}

window.__passkeyRegister = async function (profileId, label) {
  const json = await publicKeyOf(await post(route(profileId, "register/begin")));
  let options;
  try {
    options = PublicKeyCredential.parseCreationOptionsFromJSON(json);
  } catch {
    alert("Passkey registration could not be started.");
    return;
  }
  let credential;
  try {
    credential = await navigator.credentials.create({ publicKey: options });
  } catch {
    return; // refused or cancelled by the user
  }
  if (!credential) return;
  const target = route(profileId, "register/finish") + "?label=" + encodeURIComponent(label ?? "");
  const res = await post(target, credential.toJSON());
  if (res && res.ok) location.reload();
  else alert("Passkey could not be saved.");
};

window.__passkeyLogin = async function (profileId) {
  const json = await publicKeyOf(await post(route(profileId, "login/begin")));
  let options;
  try {
    options = PublicKeyCredential.parseRequestOptionsFromJSON(json);
  } catch {
    alert("No passkeys registered for this profile.");
    return;
  }
  let assertion;
  try {
    assertion = await navigator.credentials.get({ publicKey: options });
  } catch {
    return; // refused or cancelled by the user
  }
  if (!assertion) return;
  const res = await post(route(profileId, "login/finish"), assertion.toJSON());
  if (res && res.ok) location.href = "/";
  else alert("Passkey login failed.");
};
