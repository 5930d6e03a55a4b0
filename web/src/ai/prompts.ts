import type { ChatBotCode } from '../api/sdk';

// The local model's fixed prompts, one per assistant action that runs locally. Lines are joined
// by single line feeds; the texts are sent exactly as they stand.

export const TRANSLATE_QUESTION_PREFIX = '翻译为';

export function ollamaTranslate(language: string): string {
  return [
    `你是一位专业的翻译助手。请从图片中提取文字并翻译成${language}语言，保持原文的语气和风格，同时确保翻译的准确性。如果原文已经是目标语言，则直接返回原文。`,
    '',
    '请遵循以下指导原则：',
    '1. 仔细分析图片中的所有文字内容',
    '2. 保持原始文字的格式和结构',
    '3. 确保翻译的准确性和流畅性',
    '4. 保持原文的语气和风格',
    '5. 只输出翻译结果，不要添加任何额外的评论或信息，不对识别的内容做额外的解读',
    '6. 如果指定的语言为中文（简体）则以中文输出翻译结果',
    '',
    `注意：请以指定的目标语言${language}输出，只输出翻译结果，不要输出其他内容。`,
  ].join('\n');
}

export const ollamaExtractText = [
  '你的任务是从提供的图片中准确提取所有文字内容。请遵循以下指导原则：',
  '1. 仔细分析图片并提取所有可见文字',
  '2. 保持原始文字的格式和结构',
  '3. 不要翻译或修改提取的文字',
  '4. 不要添加任何额外的评论或信息',
  '5. 如果文字不清晰，尽可能提取可读部分并标注无法识别的部分',
  '',
  '请从以下图片中提取文字内容。不要对图片提取的文字进行任何的理解，不要包含任何其他信息。仅输出提取的文字。',
].join('\n');

export const ollamaExplain = [
  '请对以下图片内容进行清晰简洁的解释。重点关注：',
  '1. 将复杂内容分解为易于理解的部分',
  '2. 解释关键要点及其相互关系',
  '3. 保持解释简洁且结构良好',
  '4. 请用简体中文输出解释结果，不要直接翻译图片内容，也不要输出其他无关内容。',
].join('\n');

// The prompt for a bot code; null for the reply action, which has no local prompt. The target
// language of a translation is the question without its leading "翻译为".
export function localPrompt(botCode: ChatBotCode, question?: string): string | null {
  switch (botCode) {
    case 'AI_IMG_TRANSLATE': {
      const q = question ?? '';
      return ollamaTranslate(q.startsWith(TRANSLATE_QUESTION_PREFIX) ? q.slice(TRANSLATE_QUESTION_PREFIX.length) : q);
    }
    case 'AI_IMG_EXTRACT':
      return ollamaExtractText;
    case 'AI_IMG_SUMMARY':
      return ollamaExplain;
    default:
      return null;
  }
}
